// IPv6 of a link through its sysctl, and the block through an nftables table
// of our own, written with libnftables in one transaction. Same as:
//   sysctl net.ipv6.conf.eth0.disable_ipv6                     kernelIPv6On
//   sysctl -w net.ipv6.conf.eth0.disable_ipv6=0                clearKernelIPv6Off
//   nft -j list set ip6 wardend_ipv6_block blocked_links       blockedLinks
//   nft -f - <<EOF                                             setBlockedLinks
//   add table ip6 wardend_ipv6_block
//   delete table ip6 wardend_ipv6_block
//   table ip6 wardend_ipv6_block {
//     set blocked_links { type ifname; elements = { "eth0" } }
//     chain output {
//       type filter hook output priority filter; policy accept;
//       oifname @blocked_links ip6 daddr fe80::/10 accept
//       oifname @blocked_links ip6 daddr & ff0f:: == ff02:: accept
//       oifname @blocked_links icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } accept
//       oifname @blocked_links meta l4proto tcp reject with tcp reset
//       oifname @blocked_links reject with icmpv6 admin-prohibited
//     }
//     chain forward { ... the same two rejects ... }
//   }
//   EOF
// (an empty list is only the first two lines: the table goes). /proc/sys/net
// and the nftables socket belong to the network namespace of the calling thread.
#include <fcntl.h>
#include <nftables/libnftables.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/format.h"
#include "common/posix_file.h"
#include "common/unique_fd_linux.h"
#include "service/network_interface/ipv6_binding.h"

namespace wardend::network_interface {
namespace {

constexpr std::string_view kTable = "wardend_ipv6_block";
constexpr std::string_view kSet = "blocked_links";
// The kernel's IFNAMSIZ less its terminating NUL.
constexpr std::size_t kMaxLinkName = 15;

// A name is one path component of /proc/sys/net/ipv6/conf and fits an
// nftables string as it stands (the language has no escapes).
common::Status checkName(const std::string& name) {
  bool fits = !name.empty() && name.size() <= kMaxLinkName && name != "." && name != "..";
  for (const char c : name) {
    fits = fits && c != '/' && c != '"' && c != '\\' && static_cast<unsigned char>(c) > ' ' && c != 0x7f;
  }
  if (!fits) {
    return common::fail(common::sprintf("network_interface: invalid interface name %q", name),
                        common::ErrorKind::kInvalid);
  }
  return common::ok();
}

std::string sysctlPath(const std::string& name) { return "/proc/sys/net/ipv6/conf/" + name + "/disable_ipv6"; }

common::Result<bool> readKernelOn(const std::string& path) {
  const common::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return common::failErrno("open " + path, errno);
  char buf[16];
  ssize_t n = 0;
  do {
    n = read(fd.get(), buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return common::failErrno("read " + path, errno);
  if (n == 0) return common::fail("read " + path + ": empty");
  return buf[0] == '0';
}

// One libnftables context for one call: output and errors kept in memory.
class NftContext {
 public:
  NftContext() : ctx_(nft_ctx_new(NFT_CTX_DEFAULT), &nft_ctx_free) {
    if (ctx_) {
      (void)nft_ctx_buffer_output(ctx_.get());
      (void)nft_ctx_buffer_error(ctx_.get());
    }
  }

  // Runs the commands as one transaction; the output when asked for JSON.
  common::Result<std::string> run(const std::string& commands, bool json) {
    if (!ctx_) return common::fail("nftables: cannot create a context");
    if (json) nft_ctx_output_set_flags(ctx_.get(), NFT_CTX_OUTPUT_JSON);
    if (nft_run_cmd_from_buffer(ctx_.get(), commands.c_str()) != 0) {
      std::string error = nft_ctx_get_error_buffer(ctx_.get());
      if (const auto end = error.find('\n'); end != std::string::npos) error.resize(end);
      if (error.empty()) error = "failed";
      const auto kind = error.find("Operation not permitted") != std::string::npos ? common::ErrorKind::kPermission
                                                                                     : common::ErrorKind::kOther;
      return common::fail("nftables: " + error, kind);
    }
    return std::string(nft_ctx_get_output_buffer(ctx_.get()));
  }

 private:
  std::unique_ptr<nft_ctx, decltype(&nft_ctx_free)> ctx_;
};

common::Result<nlohmann::json> listJson(const std::string& command) {
  NftContext nft;
  auto out = nft.run(command, true);
  if (!out) return common::fail(out.error());
  auto doc = nlohmann::json::parse(*out, nullptr, false);
  if (!doc.is_object() || !doc.contains("nftables") || !doc["nftables"].is_array()) {
    return common::fail("nftables: unreadable answer to \"" + command + "\"");
  }
  return doc["nftables"];
}

class LinuxIPv6 final : public OsIPv6 {
 public:
  common::Result<bool> kernelIPv6On(const std::string& link) override {
    if (auto named = checkName(link); !named) return common::fail(named.error());
    // A kernel started without IPv6 has no IPv6 settings at all.
    struct stat info {};
    if (stat("/proc/sys/net/ipv6", &info) != 0 && errno == ENOENT) return false;
    return readKernelOn(sysctlPath(link));
  }

  common::Status clearKernelIPv6Off(const std::string& link) override {
    if (auto named = checkName(link); !named) return named;
    const std::string path = sysctlPath(link);
    const common::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0) return common::failErrno("open " + path, errno);
    return common::writeAll(fd.get(), "0\n", "write " + path);
  }

  common::Result<std::vector<std::string>> blockedLinks() override {
    // Listing the family's tables first tells "no block" from a failure
    // without reading an error text.
    auto tables = listJson("list tables ip6");
    if (!tables) return common::fail(tables.error());
    bool present = false;
    for (const auto& item : *tables) {
      present = present || (item.contains("table") && item["table"].value("name", "") == kTable);
    }
    if (!present) return std::vector<std::string>{};
    auto set = listJson(common::sprintf("list set ip6 %s %s", kTable, kSet));
    if (!set) return common::fail(set.error());
    std::vector<std::string> links;
    for (const auto& item : *set) {
      if (!item.contains("set") || !item["set"].contains("elem")) continue;
      const auto& elements = item["set"]["elem"];
      for (const auto& element : elements.is_array() ? elements : nlohmann::json::array({elements})) {
        if (!element.is_string()) return common::fail("nftables: unexpected element in the set of blocked links");
        links.push_back(element.get<std::string>());
      }
    }
    return links;
  }

  common::Status setBlockedLinks(const std::vector<std::string>& links) override {
    std::string names;
    for (const auto& link : links) {
      if (auto named = checkName(link); !named) return named;
      names += (names.empty() ? "\"" : ", \"") + link + "\"";
    }
    // Adding before deleting makes the delete succeed whether or not the
    // table was there; the whole text is one transaction, so the block is
    // never half written or briefly absent.
    std::string commands = common::sprintf("add table ip6 %s\ndelete table ip6 %s\n", kTable, kTable);
    if (!links.empty()) {
      const std::string rejects =
          "    oifname @blocked_links meta l4proto tcp reject with tcp reset\n"
          "    oifname @blocked_links reject with icmpv6 admin-prohibited\n";
      commands += common::sprintf("table ip6 %s {\n  set %s { type ifname; elements = { %s } }\n", kTable, kSet, names);
      // Link-local unicast and link-scope multicast (any flags, scope 2)
      // keep the link itself working: neighbour discovery, router
      // solicitations, DHCPv6, MLD. Neighbour discovery towards a global
      // address stays too.
      commands +=
          "  chain output {\n"
          "    type filter hook output priority filter; policy accept;\n"
          "    oifname @blocked_links ip6 daddr fe80::/10 accept\n"
          "    oifname @blocked_links ip6 daddr & ff0f:: == ff02:: accept\n"
          "    oifname @blocked_links icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } accept\n" +
          rejects + "  }\n";
      commands += "  chain forward {\n    type filter hook forward priority filter; policy accept;\n" + rejects + "  }\n}\n";
    }
    NftContext nft;
    if (auto done = nft.run(commands, false); !done) return common::fail(done.error());
    return common::ok();
  }
};

}  // namespace

std::unique_ptr<OsIPv6> makeSystemIPv6() { return std::make_unique<LinuxIPv6>(); }

}  // namespace wardend::network_interface
