// The previous-DNS file on disk. Same as (F = previous_dns_<user>_<id>):
//   printf %s "$json" > .F.json.tmp-XXXXXX (0600), sync, mv it over F.json, sync dir   save
//   mv F.json F_last.json, sync dir                                                     rename to "_last"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/format.h"
#include "common/posix_file.h"
#include "common/unique_fd_linux.h"
#include "service/file_storage/storage.h"
#include "service/network_interface/previous_dns.h"

namespace wardend::network_interface {
namespace {

// The errno of a failed open stays in the error, which is how a caller can tell a missing file
// from one it may not read.
common::Result<std::string> readWhole(const std::string& path) {
  const common::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return common::failErrno(common::sprintf("open %s", path), errno);
  return common::readAll(fd.get(), common::sprintf("read %s", path));
}

}  // namespace

common::Status SavePreviousDNSSettings(std::string_view identifier, const PreviousDNSSettings* settings) {
  if (settings == nullptr) return common::fail("network_interface: cannot save nil PreviousDNSSettings");
  auto path = file_storage::GetPreviousDNSSettingsFileLocation(identifier);
  if (!path) return common::fail(path.error());
  // Encoding comes before any file work, so a record that cannot be encoded leaves an earlier
  // saved file as it was.
  auto bytes = encodePreviousDNSSettings(*settings);
  if (!bytes)
    return common::fail(common::errorf("network_interface: marshal previous DNS settings: %w", bytes.error()));
  // Mode 0600 lets only the file's owner read or write the settings.
  if (auto written = common::replaceFile(*path, *bytes, 0600); !written) {
    return common::fail(common::errorf("network_interface: write previous DNS settings tmp: %w", written.error()));
  }
  return common::ok();
}

common::Result<PreviousDNSSettings> LoadPreviousDNSSettings(std::string_view identifier) {
  auto path = file_storage::GetPreviousDNSSettingsFileLocation(identifier);
  if (!path) return common::fail(path.error());
  auto bytes = readWhole(*path);
  // Passed on without a "network_interface: " prefix, unlike the parse error below, because the
  // header promises the not-found error unchanged.
  if (!bytes) return common::fail(bytes.error());
  auto settings = decodePreviousDNSSettings(*bytes);
  if (!settings) {
    return common::fail(
        common::errorf("network_interface: parse previous DNS settings %q: %w", *path, settings.error()));
  }
  return settings;
}

common::Result<bool> PreviousDNSSettingsExists(std::string_view identifier) {
  auto path = file_storage::GetPreviousDNSSettingsFileLocation(identifier);
  if (!path) return common::fail(path.error());
  struct stat st {};
  if (stat(path->c_str(), &st) == 0) return true;
  // Only ENOENT means "no file". Another failure, such as EACCES on the directory, is returned as
  // an error, so a caller never takes an unreadable path for an absent one.
  if (errno == ENOENT) return false;
  return common::failErrno(common::sprintf("stat %s", *path), errno);
}

// Moves the saved file to its "_last" name, replacing an older one there. Afterwards the existence
// check gives false until the next save.
common::Status RenamePreviousDNSSettingsToLast(std::string_view identifier) {
  auto path = file_storage::GetPreviousDNSSettingsFileLocation(identifier);
  if (!path) return common::fail(path.error());
  const std::string last = previousDNSLastPath(*path);
  auto renamed = common::renameDurably(*path, last);
  // With no saved file there is nothing to move, so ENOENT counts as success and the call can be
  // repeated without harm.
  if (renamed || renamed.error().rootErrno() == ENOENT) return common::ok();
  return common::fail(common::errorf("network_interface: rename %q -> %q: %w", *path, last, renamed.error()));
}

}  // namespace wardend::network_interface
