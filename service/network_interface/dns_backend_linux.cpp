// The choice of DNS backend at start: VANTRI_DNS_BACKEND when set, else by
// what /etc/resolv.conf is and which managers own their names on the system
// bus. Same as:
//   readlink /etc/resolv.conf; head /etc/resolv.conf
//   busctl status org.freedesktop.resolve1 / org.freedesktop.NetworkManager / org.freedesktop.network1
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/format.h"
#include "service/network_interface/dns_backends.h"
#include "service/network_interface/system_bus_linux.h"

namespace wardend::network_interface {
namespace {

std::string resolvConfPath() {
  const char* path = std::getenv("VANTRI_RESOLV_CONF");
  return path != nullptr && *path != '\0' ? path : kDefaultResolvConf;
}

// The first 4 KiB are enough for the header and the first servers.
std::string head(const std::string& path) {
  // A missing or unreadable file gives an empty string, not an error. A file shorter than the
  // buffer makes read() set the fail bit, but gcount() still holds the bytes delivered, so the
  // resize cuts off the zero padding.
  std::ifstream in(path);
  std::string out(4096, '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

std::string linkTarget(const std::string& path) {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length. It
  // returns -1 for a regular or missing file, which becomes the empty target that
  // classifyResolvConf takes as "not a symbolic link".
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

// A bus that cannot be opened counts as "not running", so a system without one still gets a plan.
bool networkManagerIsRunning() {
  auto bus = openSystemBus();
  return bus && busNameHasOwner(bus->get(), "org.freedesktop.NetworkManager");
}

common::Result<ChosenDnsBackend> makeDnsBackend() {
  const std::string path = resolvConfPath();
  const char* chosen = std::getenv("VANTRI_DNS_BACKEND");
  const std::string choice = chosen != nullptr ? chosen : "";
  // An explicit choice skips the facts and the plan: one backend serves every link, with no
  // dispatch to managers. An unknown name is an error; an empty value falls through to the
  // automatic choice.
  if (choice == "resolved") {
    auto backend = makeResolvedBackend();
    if (!backend) return common::fail(backend.error());
    return ChosenDnsBackend{std::move(*backend), "VANTRI_DNS_BACKEND says so"};
  }
  if (choice == "resolvconf") return ChosenDnsBackend{makeResolvConfBackend(path), "VANTRI_DNS_BACKEND says so"};
  if (!choice.empty()) {
    return common::fail(
        common::sprintf("network_interface: unknown DNS backend %q (want \"resolved\" or \"resolvconf\")", choice),
        common::ErrorKind::kInvalid);
  }

  DnsFacts facts;
  facts.resolv_conf = classifyResolvConf(linkTarget(path), head(path));
  facts.resolved_running = resolvedIsRunning();
  facts.network_manager_running = networkManagerIsRunning();
  facts.networkd_running = networkdIsRunning();
  const DnsPlan plan = planDnsBackends(facts);

  // Each backend the plan names must open. A failure here or below ends the whole call instead of
  // falling back to another backend.
  std::unique_ptr<DnsBackend> fallback;
  if (plan.resolved) {
    auto backend = makeResolvedBackend();
    if (!backend) return common::fail(backend.error());
    fallback = std::move(*backend);
  } else {
    fallback = makeResolvConfBackend(path);
  }
  // Order matters: the dispatcher gives a link to the first manager that manages it, so
  // NetworkManager is asked before networkd.
  std::vector<std::unique_ptr<ManagedDnsBackend>> managers;
  if (plan.network_manager) {
    auto backend = makeNetworkManagerBackend();
    if (!backend) return common::fail(backend.error());
    managers.push_back(std::move(*backend));
  }
  if (plan.networkd) {
    auto backend = makeNetworkdBackend();
    if (!backend) return common::fail(backend.error());
    managers.push_back(std::move(*backend));
  }
  if (managers.empty()) return ChosenDnsBackend{std::move(fallback), plan.reason};
  return ChosenDnsBackend{makeDispatchingDnsBackend(std::move(managers), std::move(fallback)), plan.reason};
}

}  // namespace wardend::network_interface
