// Same as: getent passwd "$PKEXEC_UID"; env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin
// USER=<name>; and, around the output folder's steps, what
// setpriv --euid=<uid> --egid=<gid> --init-groups does for one process.
#include "diagnostics/bundle/caller.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "common/format.h"

namespace diag::bundle {

namespace {

constexpr const char* kSystemPath = "/usr/sbin:/usr/bin:/sbin:/bin";

common::Error actError(const Caller& caller, const char* call, int err) {
  return common::Error::fromErrno(common::sprintf("act as %s: %s", caller.name, call), err);
}

}  // namespace

common::Result<std::optional<Caller>> pkexecCaller() {
  const char* value = std::getenv("PKEXEC_UID");
  if (value == nullptr || ::getuid() != 0) return std::optional<Caller>();
  const std::string_view text(value);
  unsigned uid = 0;
  const auto [end, parsed] = std::from_chars(text.data(), text.data() + text.size(), uid);
  if (text.empty() || parsed != std::errc() || end != text.data() + text.size()) {
    return common::fail(common::sprintf("PKEXEC_UID %q is not a user id", text), common::ErrorKind::kInvalid);
  }
  passwd entry{};
  passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return common::fail(common::sprintf("PKEXEC_UID %d: no such user", uid), common::ErrorKind::kNotFound);
  }
  return std::optional<Caller>(Caller{uid, entry.pw_gid, entry.pw_name, entry.pw_dir});
}

void useFixedEnvironment(const Caller& caller) {
  ::clearenv();
  ::setenv("PATH", kSystemPath, 1);
  ::setenv("USER", caller.name.c_str(), 1);
}

common::Result<std::unique_ptr<ActingAsCaller>> ActingAsCaller::begin(const Caller& caller) {
  const int count = ::getgroups(0, nullptr);
  std::vector<gid_t> mine(static_cast<std::size_t>(count < 0 ? 0 : count));
  if (count < 0 || ::getgroups(count, mine.data()) < 0) return common::fail(actError(caller, "getgroups", errno));
  std::unique_ptr<ActingAsCaller> acting(new ActingAsCaller(::getegid(), std::vector<unsigned>(mine.begin(), mine.end())));

  int wanted = 32;
  std::vector<gid_t> theirs(static_cast<std::size_t>(wanted));
  while (::getgrouplist(caller.name.c_str(), caller.gid, theirs.data(), &wanted) < 0) {
    theirs.resize(static_cast<std::size_t>(wanted));
  }
  theirs.resize(static_cast<std::size_t>(wanted));
  // Groups and group first: once the user id is not root, neither can change.
  if (::setgroups(theirs.size(), theirs.data()) != 0) return common::fail(actError(caller, "setgroups", errno));
  if (::setegid(caller.gid) != 0) return common::fail(actError(caller, "setegid", errno));
  if (::seteuid(caller.uid) != 0) return common::fail(actError(caller, "seteuid", errno));
  return acting;
}

ActingAsCaller::~ActingAsCaller() {
  const std::vector<gid_t> groups(root_groups_.begin(), root_groups_.end());
  // The real user stays root throughout, so these cannot fail; if they did,
  // the rest of the run would have neither root's rights nor the user's.
  if (::seteuid(0) != 0 || ::setegid(root_gid_) != 0 || ::setgroups(groups.size(), groups.data()) != 0) std::abort();
}

}  // namespace diag::bundle
