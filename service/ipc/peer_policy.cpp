/*
 * Judges a peer by uid first and looks up its sessions only when that settles nothing, so root and
 * the service's own user get in even if the listing would fail.
 */
#include "service/ipc/peer_policy.h"

#include <algorithm>

#include "common/format.h"

namespace wardend::ipc {

bool isActiveLocalSession(const LoginSession& session) {
  return session.state == "active" && !session.remote &&
         (session.session_class == "user" || session.session_class == "user-early");
}

common::Status admitPeer(const PeerPolicy& policy, std::uint32_t uid) {
  if (uid == 0 || uid == policy.self_uid) return common::ok();
  const auto refused = [] { return common::fail("no active local login session", common::ErrorKind::kPermission); };
  if (!policy.list_sessions) return refused();
  auto sessions = policy.list_sessions(uid);
  if (!sessions) return common::fail(common::errorf("login session lookup failed: %w", sessions.error()));
  // none_of is true for an empty list, so a user without sessions is refused.
  if (std::ranges::none_of(*sessions, isActiveLocalSession)) return refused();
  return common::ok();
}

}  // namespace wardend::ipc
