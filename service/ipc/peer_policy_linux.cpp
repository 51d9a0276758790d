// Login sessions come from sd-login (the same data `loginctl list-sessions`
// shows); a session is local when logind does not mark it remote (ssh and the
// like are remote).
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>

#include "service/ipc/peer_policy.h"

namespace wardend::ipc {

namespace {

common::Result<bool> hasLocalLoginSession(std::uint32_t uid) {
  char** sessions = nullptr;
  const int count = sd_uid_get_sessions(static_cast<uid_t>(uid), 0, &sessions);
  if (count < 0) return common::failErrno("sd_uid_get_sessions", -count);
  bool local = false;
  for (int i = 0; i < count; ++i) {
    // A session whose remote flag cannot be read (it just ended) is not counted.
    if (!local && sd_session_is_remote(sessions[i]) == 0) local = true;
    std::free(sessions[i]);
  }
  std::free(sessions);
  return local;
}

}  // namespace

PeerPolicy systemPeerPolicy() {
  return PeerPolicy{.self_uid = static_cast<std::uint32_t>(geteuid()), .has_local_session = hasLocalLoginSession};
}

}  // namespace wardend::ipc
