// The folder a bundle goes into, held open from the start of a run, so
// that whatever later happens to its path (a rename, a link put in its
// place) changes nothing about where the bundle lands. Used by one thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/unique_fd_linux.h"
#include "diagnostics/bundle/caller.h"
#include "diagnostics/bundle/output_file.h"

namespace diag::bundle {

// Names tried for one bundle: the name itself, then _2 … _99 before the
// extension.
inline constexpr int kBundleNameTries = 99;

class OutputFolder {
 public:
  // Makes `path` and its missing parents (mode 0755) and opens it. Error:
  // "create output directory: %w".
  [[nodiscard]] static common::Result<std::unique_ptr<OutputFolder>> create(const std::string& path);

  // Opens `path` with the caller's rights and never makes it: it must be an
  // absolute path to a folder of the caller's own that nobody else can
  // write to. Errors: "output folder %s: <reason>", "output folder %q must
  // be an absolute path", "output folder %s belongs to another user",
  // "output folder %s can be written by other users", "output folder %s is
  // not a folder".
  [[nodiscard]] static common::Result<std::unique_ptr<OutputFolder>> openForCaller(const std::string& path,
                                                                                   const Caller& caller);

  // A new file of mode 0600 (never an existing name, never through a link
  // planted at it) named `stem` + `extension`, or, while that is taken,
  // `stem`_2 + `extension` and so on; made with the caller's rights when the
  // folder was opened for one. Discarding it removes its name. Errors:
  // "create %s: <reason>", "%s and the next %d names are taken".
  [[nodiscard]] common::Result<std::unique_ptr<NewFile>> reserve(const std::string& stem,
                                                                 const std::string& extension) const;

  const std::string& path() const { return path_; }

 private:
  OutputFolder(common::UniqueFd fd, std::string path, std::optional<Caller> caller)
      : fd_(std::move(fd)), path_(std::move(path)), caller_(std::move(caller)) {}

  common::UniqueFd fd_;
  std::string path_;
  std::optional<Caller> caller_;
};

}  // namespace diag::bundle
