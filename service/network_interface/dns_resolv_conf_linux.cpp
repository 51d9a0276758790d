// The resolv.conf DNS backend, for systems where systemd-resolved does not run.
// Same as:
//   cp -P /etc/resolv.conf /etc/resolv.conf.vantri-orig   first takeover only
//   printf 'nameserver 10.0.0.53\n...' > tmp && mv tmp /etc/resolv.conf
//   mv /etc/resolv.conf.vantri-orig /etc/resolv.conf      revert
//
// The file is global, so every link sees the same servers and the link given
// is not used. The rules:
//  - The saved original beside the file marks a takeover. While it exists the
//    file is ours, and the static servers of a family are the file's
//    `nameserver` lines of that family (a family without lines has none).
//    Without it the servers belong to whatever wrote the file (a DHCP client,
//    the administrator, resolved's stub link): they count as automatic.
//  - Setting servers saves the original first, unless it is already saved, so
//    repeated takeovers keep the first original. The new file keeps the
//    original's other lines (search, options, comments) in order, with the
//    servers where the original's first `nameserver` line was.
//  - When neither family has static servers left, the original is put back.
//    It was kept as it was (a symbolic link stays a link, to the same
//    target), so revert restores it byte for byte.
//  - The file written is mode 0644, so every user's resolver can read it.
//  - A missing file cannot be taken over: its "original" could not be put back.
// Every write is a temporary file of its own, flushed, renamed over the name,
// the directory flushed after. When the
// name is a mount point (a container's bind-mounted resolv.conf) the rename
// fails with EBUSY and the file is rewritten in place instead.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/posix_file.h"
#include "common/unique_fd_linux.h"
#include "service/file_storage/storage.h"
#include "service/network_interface/dns_backends.h"

namespace wardend::network_interface {
namespace {

constexpr unsigned kResolvConfMode = 0644;

common::Result<std::string> readFile(const std::string& path) {
  const common::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return common::failErrno("open " + path, errno);
  return common::readAll(fd.get(), "read " + path);
}

// Overwrites the file's bytes where it stands (for a mount point).
common::Status writeInPlace(const std::string& path, std::string_view bytes) {
  const common::UniqueFd fd(open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (fd.get() < 0) return common::failErrno("open " + path, errno);
  if (auto written = common::writeAll(fd.get(), bytes, "write " + path); !written) return written;
  if (fsync(fd.get()) != 0) return common::failErrno("sync " + path, errno);
  return common::ok();
}

common::Status replaceFile(const std::string& path, std::string_view bytes, unsigned mode) {
  auto written = common::replaceFile(path, bytes, mode);
  if (!written && written.error().rootErrno() == EBUSY) return writeInPlace(path, bytes);
  return written;
}

// A symbolic link made under a name of its own beside `path`, then renamed
// over it, so two takeovers never share a temporary name.
common::Status symlinkAtomic(const std::string& target, const std::string& path) {
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string tmp = path + ".tmp-XXXXXX";
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return common::failErrno("create temporary name beside " + path, errno);
    close(fd);
    (void)unlink(tmp.c_str());
    // Another writer may take the freed name first; then try another.
    if (symlink(target.c_str(), tmp.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return common::failErrno("symlink " + tmp, errno);
    }
    if (auto renamed = common::renameDurably(tmp, path); !renamed) {
      (void)unlink(tmp.c_str());
      return renamed;
    }
    return common::ok();
  }
  return common::fail("symlink: no free temporary name beside " + path);
}

// The server of a `nameserver` line; a link-local zone ("%eth0") is dropped.
std::optional<IpAddress> nameserverOf(std::string_view line) {
  std::istringstream in{std::string(line)};
  std::string keyword, value;
  if (!(in >> keyword >> value) || keyword != "nameserver") return std::nullopt;
  if (auto zone = value.find('%'); zone != std::string::npos) value.resize(zone);
  return parseAddress(value);
}

bool isNameserverLine(std::string_view line) {
  std::istringstream in{std::string(line)};
  std::string keyword;
  return (in >> keyword) && keyword == "nameserver";
}

std::vector<IpAddress> nameservers(std::string_view text) {
  std::vector<IpAddress> out;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    if (auto server = nameserverOf(line)) out.push_back(*server);
  }
  return out;
}

std::string compose(std::string_view original, const std::string& saved_path, const std::vector<IpAddress>& servers) {
  std::string lines;
  for (const auto& server : servers) lines += "nameserver " + server.toString() + "\n";
  std::string out = "# Written by Halcyra Access while connected; the original is " + saved_path + "\n";
  bool placed = false;
  std::istringstream in{std::string(original)};
  for (std::string line; std::getline(in, line);) {
    if (!isNameserverLine(line)) {
      out += line + "\n";
    } else if (!placed) {
      out += lines;
      placed = true;
    }
  }
  if (!placed) out += lines;
  return out;
}

class ResolvConfBackend final : public DnsBackend {
 public:
  ResolvConfBackend(std::string path, RenewOptions renew)
      : path_(std::move(path)), saved_(path_ + kResolvConfOriginalSuffix), renew_(std::move(renew)) {}

  std::string name() const override { return "resolvconf"; }

  common::Result<std::vector<IpAddress>> staticServers(const NetworkInterface&, std::uint16_t family) override {
    auto taken = takenOver();
    if (!taken) return common::fail(taken.error());
    if (!*taken) return std::vector<IpAddress>{};
    auto current = currentServers();
    if (!current) return current;
    return ofFamily(*current, family, true);
  }

  common::Status setStaticServers(const NetworkInterface&, std::uint16_t family,
                                  const std::vector<IpAddress>& servers) override {
    auto taken = takenOver();
    if (!taken) return common::fail(taken.error());
    std::vector<IpAddress> kept;
    std::optional<std::string> current_text;
    if (*taken) {
      auto text = readFile(path_);
      if (text)
        current_text = std::move(*text);
      else if (!common::isNotFound(text.error()))
        return common::fail(text.error().wrap("resolv.conf"));
      kept = ofFamily(nameservers(current_text.value_or("")), family, false);
    }
    std::vector<IpAddress> wanted;
    for (const auto& server : servers) {
      if (server.family == family) wanted.push_back(server);
    }
    if (kept.empty() && wanted.empty()) return revertFile();
    if (!*taken) {
      if (auto saved = saveOriginal(); !saved) return saved;
    }
    auto original = readFile(saved_);
    // A dangling link (resolved's stub while resolved is stopped) has no lines to keep.
    if (!original && !common::isNotFound(original.error())) return common::fail(original.error().wrap("resolv.conf"));
    std::vector<IpAddress> all = family == kFamilyIPv4 ? wanted : kept;
    const auto& second = family == kFamilyIPv4 ? kept : wanted;
    all.insert(all.end(), second.begin(), second.end());
    const std::string text = compose(original ? *original : std::string(), saved_, all);
    // Each write is flushed to disk; one that changes nothing is skipped.
    if (current_text == text) return common::ok();
    if (auto written = replaceFile(path_, text, kResolvConfMode); !written) {
      return common::fail(written.error().wrap("resolv.conf: write"));
    }
    return common::ok();
  }

  common::Status revert(const NetworkInterface&) override { return revertFile(); }

  common::Result<std::vector<IpAddress>> effectiveServers(const NetworkInterface&) override { return currentServers(); }

  common::Status renewDhcpV4(const NetworkInterface& iface) override { return renewDhcpV4Lease(iface, renew_); }

 private:
  static std::vector<IpAddress> ofFamily(const std::vector<IpAddress>& all, std::uint16_t family, bool same) {
    std::vector<IpAddress> out;
    for (const auto& a : all) {
      if ((a.family == family) == same) out.push_back(a);
    }
    return out;
  }

  common::Result<bool> takenOver() const {
    struct stat st {};
    if (lstat(saved_.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    return common::failErrno("resolv.conf: stat " + saved_, errno);
  }

  // No file reads as no servers, as the resolver library treats it.
  common::Result<std::vector<IpAddress>> currentServers() const {
    auto text = readFile(path_);
    if (text) return nameservers(*text);
    if (common::isNotFound(text.error())) return std::vector<IpAddress>{};
    return common::fail(text.error().wrap("resolv.conf"));
  }

  // Copies the file as it is, through a temporary name, so a crash never
  // leaves half an original behind.
  common::Status saveOriginal() const {
    struct stat st {};
    if (lstat(path_.c_str(), &st) != 0) return common::failErrno("resolv.conf: take over " + path_, errno);
    if (S_ISLNK(st.st_mode)) {
      std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
      const ssize_t n = readlink(path_.c_str(), target.data(), target.size());
      if (n < 0) return common::failErrno("resolv.conf: readlink " + path_, errno);
      target.resize(static_cast<std::size_t>(n));
      if (auto linked = symlinkAtomic(target, saved_); !linked) return common::fail(linked.error().wrap("resolv.conf"));
      return common::ok();
    }
    auto bytes = readFile(path_);
    if (!bytes) return common::fail(bytes.error().wrap("resolv.conf: save original"));
    auto written = common::replaceFile(saved_, *bytes, st.st_mode & 07777);
    if (!written) return common::fail(written.error().wrap("resolv.conf: save original"));
    // Owner as well as bytes and mode, so the original comes back unchanged.
    if (lchown(saved_.c_str(), st.st_uid, st.st_gid) != 0) {
      return common::failErrno("resolv.conf: chown " + saved_, errno);
    }
    return common::ok();
  }

  common::Status revertFile() const {
    auto renamed = common::renameDurably(saved_, path_);
    if (renamed || renamed.error().rootErrno() == ENOENT) return common::ok();
    if (renamed.error().rootErrno() != EBUSY) return common::fail(renamed.error().wrap("resolv.conf"));
    auto bytes = readFile(saved_);
    if (!bytes) return common::fail(bytes.error().wrap("resolv.conf: revert"));
    if (auto written = writeInPlace(path_, *bytes); !written) {
      return common::fail(written.error().wrap("resolv.conf: revert"));
    }
    if (unlink(saved_.c_str()) != 0) return common::failErrno("resolv.conf: remove " + saved_, errno);
    return common::ok();
  }

  std::string path_;
  std::string saved_;
  RenewOptions renew_;
};

}  // namespace

std::unique_ptr<DnsBackend> makeResolvConfBackend(std::string path, RenewOptions renew) {
  return std::make_unique<ResolvConfBackend>(std::move(path), std::move(renew));
}

}  // namespace wardend::network_interface
