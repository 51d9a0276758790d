// The user a root run of the tool collects for. The installed tool is
// started as root through pkexec (our polkit action lets the user of an
// active local session do so), and pkexec names the user who asked in
// PKEXEC_UID. Such a run reads what the service's files need, but nothing of
// that user's choosing decides what root reads or where it writes: their
// environment is dropped, and their output folder is opened and the bundle
// made with their own rights.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace diag::bundle {

struct Caller {
  unsigned uid = 0;
  unsigned gid = 0;
  std::string name;
  std::string home;
};

// The user pkexec ran the tool for: only when the tool runs as root and
// PKEXEC_UID is set; nothing otherwise. Errors: "PKEXEC_UID %q is not a
// user id", "PKEXEC_UID %s: no such user".
[[nodiscard]] common::Result<std::optional<Caller>> pkexecCaller();

// Replaces the whole environment by a fixed one: the system's program
// folders as PATH and the caller as USER. Call before any thread starts.
void useFixedEnvironment(const Caller& caller);

// While it lives, the process's effective user, group and supplementary
// groups are the caller's, so that what it opens and makes, it does with
// their rights alone and in their name. Process-wide: only while no other
// thread of ours touches files.
class ActingAsCaller {
 public:
  // Errors: "act as %s: <call>: <reason>".
  [[nodiscard]] static common::Result<std::unique_ptr<ActingAsCaller>> begin(const Caller& caller);
  // Root again. A process that cannot be root again cannot go on: it aborts.
  ~ActingAsCaller();
  ActingAsCaller(const ActingAsCaller&) = delete;
  ActingAsCaller& operator=(const ActingAsCaller&) = delete;

 private:
  ActingAsCaller(unsigned gid, std::vector<unsigned> groups) : root_gid_(gid), root_groups_(std::move(groups)) {}
  unsigned root_gid_;
  std::vector<unsigned> root_groups_;
};

}  // namespace diag::bundle
