// Who may talk to the service over its pipe: root, the service's own user (a
// process can always talk to itself), and a user with an active local login
// session, the user at the screen. A user whose session is only online (one
// switched away from, a background or lingering session), closing or remote
// may not change the network of the user at the screen. The session listing
// is a seam so the rule is tested without a login manager. Thread-safe when
// the listing is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/error.h"

namespace wardend::ipc {

// One login session of a user, as the login manager reports it (the columns
// of `loginctl show-session -p State -p Class -p Remote`).
struct LoginSession {
  std::string id;
  std::string state;          // "active", "online", "closing"; empty when unreadable
  std::string session_class;  // "user", "greeter", "background", ...; empty when unreadable
  bool remote = true;         // true when unreadable
};

struct PeerPolicy {
  std::uint32_t self_uid = 0;
  // The user's login sessions; an error when they cannot be listed.
  std::function<common::Result<std::vector<LoginSession>>(std::uint32_t uid)> list_sessions;
};

// True for an active, local session of a person (class "user" or
// "user-early").
bool isActiveLocalSession(const LoginSession& session);

// Succeeds when the policy admits a peer running as `uid`; otherwise the
// error says why (for the rejection's log line).
[[nodiscard]] common::Status admitPeer(const PeerPolicy& policy, std::uint32_t uid);

// The policy of the running system: this process's effective user and the
// OS's own login sessions.
PeerPolicy systemPeerPolicy();

}  // namespace wardend::ipc
