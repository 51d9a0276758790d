// Login sessions come from sd-login, the data `loginctl list-sessions` and
// `loginctl show-session -p State -p Class -p Remote <id>` show.
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>

#include "service/ipc/peer_policy.h"

namespace wardend::ipc {

namespace {

// One text field of a session; empty when the call failed. The call runs
// before the text is read: as two arguments of one call their order would
// be the compiler's to choose.
template <class Getter>
std::string sessionText(Getter getter, const char* session) {
  char* text = nullptr;
  const int result = getter(session, &text);
  std::string value = (result >= 0 && text != nullptr) ? std::string(text) : std::string();
  std::free(text);
  return value;
}

common::Result<std::vector<LoginSession>> listLoginSessions(std::uint32_t uid) {
  char** ids = nullptr;
  const int count = sd_uid_get_sessions(static_cast<uid_t>(uid), 0, &ids);
  if (count < 0) return common::failErrno("sd_uid_get_sessions", -count);
  std::vector<LoginSession> sessions;
  for (int i = 0; i < count; ++i) {
    // A session that ends meanwhile reads with empty fields and counts as remote.
    LoginSession session{.id = ids[i], .state = {}, .session_class = {}, .remote = true};
    session.state = sessionText(sd_session_get_state, ids[i]);
    session.session_class = sessionText(sd_session_get_class, ids[i]);
    session.remote = sd_session_is_remote(ids[i]) != 0;
    sessions.push_back(std::move(session));
    std::free(ids[i]);
  }
  std::free(ids);
  return sessions;
}

}  // namespace

PeerPolicy systemPeerPolicy() {
  return PeerPolicy{.self_uid = static_cast<std::uint32_t>(geteuid()), .list_sessions = listLoginSessions};
}

}  // namespace wardend::ipc
