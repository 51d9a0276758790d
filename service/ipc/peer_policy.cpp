#include "service/ipc/peer_policy.h"

#include "common/format.h"

namespace wardend::ipc {

common::Status admitPeer(const PeerPolicy& policy, std::uint32_t uid) {
  if (uid == 0 || uid == policy.self_uid) return common::ok();
  if (!policy.has_local_session) return common::fail("no local login session", common::ErrorKind::kPermission);
  auto local = policy.has_local_session(uid);
  if (!local) return common::fail(common::errorf("login session lookup failed: %w", local.error()));
  if (!*local) return common::fail("no local login session", common::ErrorKind::kPermission);
  return common::ok();
}

}  // namespace wardend::ipc
