// The previous-DNS file on disk. Same as (F = previous_dns_<user>_<id>):
//   umask 077; printf %s "$json" > F.json.tmp && sync F.json.tmp && mv F.json.tmp F.json   save
//   mv F.json F_last.json                                                                   rename to "_last"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/format.h"
#include "service/file_storage/storage.h"
#include "service/network_interface/previous_dns.h"

namespace wardend::network_interface {
namespace {

common::Result<std::string> readWhole(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return common::failErrno(common::sprintf("open %s", path), errno);
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      return common::failErrno(common::sprintf("read %s", path), err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return out;
}

common::Status writeNew(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return common::failErrno(common::sprintf("open %s", path), errno);
  // A stale file keeps its old mode through O_TRUNC.
  if (fchmod(fd, 0600) != 0) {
    const int err = errno;
    close(fd);
    return common::failErrno(common::sprintf("chmod %s", path), err);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      return common::failErrno(common::sprintf("write %s", path), err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) {
    const int err = errno;
    close(fd);
    return common::failErrno(common::sprintf("sync %s", path), err);
  }
  if (close(fd) != 0) return common::failErrno(common::sprintf("close %s", path), errno);
  return common::ok();
}

}  // namespace

common::Status SavePreviousDNSSettings(std::string_view identifier, const PreviousDNSSettings* settings) {
  if (settings == nullptr) return common::fail("network_interface: cannot save nil PreviousDNSSettings");
  auto path = file_storage::GetPreviousDNSSettingsFileLocation(identifier);
  if (!path) return common::fail(path.error());
  auto bytes = encodePreviousDNSSettings(*settings);
  if (!bytes)
    return common::fail(common::errorf("network_interface: marshal previous DNS settings: %w", bytes.error()));
  const std::string tmp = *path + ".tmp";
  if (auto written = writeNew(tmp, *bytes); !written) {
    return common::fail(common::errorf("network_interface: write previous DNS settings tmp: %w", written.error()));
  }
  if (rename(tmp.c_str(), path->c_str()) != 0) {
    const auto cause = common::Error::fromErrno(common::sprintf("rename %s %s", tmp, *path), errno);
    return common::fail(common::errorf("network_interface: rename previous DNS settings: %w", cause));
  }
  return common::ok();
}

common::Result<PreviousDNSSettings> LoadPreviousDNSSettings(std::string_view identifier) {
  auto path = file_storage::GetPreviousDNSSettingsFileLocation(identifier);
  if (!path) return common::fail(path.error());
  auto bytes = readWhole(*path);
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
  if (errno == ENOENT) return false;
  return common::failErrno(common::sprintf("stat %s", *path), errno);
}

common::Status RenamePreviousDNSSettingsToLast(std::string_view identifier) {
  auto path = file_storage::GetPreviousDNSSettingsFileLocation(identifier);
  if (!path) return common::fail(path.error());
  const std::string last = previousDNSLastPath(*path);
  if (rename(path->c_str(), last.c_str()) == 0 || errno == ENOENT) return common::ok();
  const auto cause = common::Error::fromErrno("", errno);
  return common::fail(common::errorf("network_interface: rename %q -> %q: %w", *path, last, cause));
}

}  // namespace wardend::network_interface
