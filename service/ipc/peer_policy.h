// Who may talk to the service over its pipe: root, the service's own user (a
// process can always talk to itself), and any user with at least one local,
// non-remote login session. The session lookup is a seam so the rule can be
// tested without a login manager. Thread-safe when the lookup is.
#pragma once

#include <cstdint>
#include <functional>

#include "common/error.h"

namespace wardend::ipc {

struct PeerPolicy {
  std::uint32_t self_uid = 0;
  // True when the user has a local login session; an error when that cannot be told.
  std::function<common::Result<bool>(std::uint32_t uid)> has_local_session;
};

// Succeeds when the policy admits a peer running as `uid`; otherwise the
// error says why (for the rejection's log line).
[[nodiscard]] common::Status admitPeer(const PeerPolicy& policy, std::uint32_t uid);

// The policy of the running system: this process's effective user and the
// OS's own login sessions.
PeerPolicy systemPeerPolicy();

}  // namespace wardend::ipc
