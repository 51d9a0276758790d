// Same as: loginctl show-seat seat0 -p ActiveSession, then the session's user.
#include <pwd.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/format.h"
#include "service/file_storage/interactive_user.h"

namespace wardend::file_storage {

namespace {

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using CString = std::unique_ptr<char, FreeDeleter>;

constexpr const char* kNoSession = "no active console session";

// A login screen or lock screen owns the seat while no user is logged in.
bool isUserlessSession(const char* session) {
  char* raw = nullptr;
  if (sd_session_get_class(session, &raw) < 0) return false;
  const CString sessionClass(raw);
  return std::strcmp(raw, "greeter") == 0 || std::strcmp(raw, "lock-screen") == 0;
}

common::Result<std::string> userName(uid_t uid, const std::string& session) {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 1024);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // ERANGE asks for a larger buffer; a few doublings cover any real entry.
  for (int attempt = 0; attempt < 6; ++attempt) {
    const int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0) {
      return common::fail(common::errorf("user lookup failed for session %s: %w", session,
                                         common::Error::fromErrno(common::sprintf("getpwuid_r %d", uid), rc)));
    }
    return found != nullptr && found->pw_name != nullptr ? std::string(found->pw_name) : std::string();
  }
  return common::fail(common::sprintf("user lookup failed for session %s: passwd entry too large", session));
}

}  // namespace

common::Result<std::string> getInteractiveUsername() {
  if (const char* forced = std::getenv("VANTRI_CONSOLE_USER"); forced != nullptr) {
    if (*forced == '\0') return common::fail(kNoSession, common::ErrorKind::kNotFound);
    return std::string(forced);
  }
  char* raw = nullptr;
  uid_t uid = 0;
  const int rc = sd_seat_get_active("seat0", &raw, &uid);
  const CString session(raw);
  // No seat (a server or a container) and an empty seat both mean nobody is
  // at the console.
  if (rc < 0 || raw == nullptr) return common::fail(kNoSession, common::ErrorKind::kNotFound);
  const std::string sessionId(raw);
  auto name = isUserlessSession(raw) ? common::Result<std::string>(std::string()) : userName(uid, sessionId);
  if (!name) return name;
  if (name->empty()) {
    return common::fail(common::sprintf("active console session %s has no username (no user logged in?)", sessionId),
                        common::ErrorKind::kNotFound);
  }
  return name;
}

}  // namespace wardend::file_storage
