// `dns_routes --inside <rounds>`, run by dns_routes_booted.cpp inside the
// booted Debian: the service's own DNS takeover (DnsTakeover over the backend
// makeDnsBackend chooses for this machine) of the uplink eth0 and a tunnel
// device halcyra0 of its own, applied and reverted against the real
// NetworkManager, systemd-networkd and systemd-resolved. Same as, per round:
//   (the service's connect) DnsTakeover::apply   (its teardown) DnsTakeover::revert
//   getent ahostsv4 printer.lan   until the LAN's name resolves again
// Prints "result: " lines for the driver.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/dns_routes.h"
#include "common/unique_fd_linux.h"
#include "service/core/dns_takeover.h"
#include "service/core/os_storage.h"
#include "service/network_interface/dns_backends.h"
#include "service/network_interface/os_seam.h"

namespace bench {
namespace {

using namespace std::chrono;
namespace ni = wardend::network_interface;
namespace core = wardend::core;

double medianMs(std::vector<steady_clock::duration> samples) {
  std::sort(samples.begin(), samples.end());
  return duration<double, std::milli>(samples[samples.size() / 2]).count();
}

bool resolves(const char* name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  const bool ok = getaddrinfo(name, nullptr, &hints, &found) == 0;
  if (found != nullptr) freeaddrinfo(found);
  return ok;
}

// A tun device that stays up while the fd is open, as Nebula's does.
common::UniqueFd openTunnelDevice() {
  common::UniqueFd fd(open("/dev/net/tun", O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) return fd;
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(request.ifr_name, ni::kTunnelDeviceName, IFNAMSIZ - 1);
  if (ioctl(fd.get(), TUNSETIFF, &request) != 0) return common::UniqueFd(-1);
  return fd;
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

int runInside(int rounds) {
  char storage[] = "/tmp/hx-bench-storage-XXXXXX";
  if (mkdtemp(storage) == nullptr) return 1;
  setenv("PROGRAMDATA", storage, 1);
  // The snapshot of the uplink's settings is kept per console user.
  setenv("VANTRI_CONSOLE_USER", "alice", 1);
  auto chosen = ni::makeDnsBackend();
  auto os = ni::makeSystemNetwork();
  if (!chosen || !os) {
    std::fprintf(stderr, "dns_routes: %s\n", (!chosen ? chosen.error() : os.error()).message().c_str());
    return 1;
  }
  ni::DnsControl dns(*chosen->backend);
  const auto files = core::makeSystemStorage();
  const std::vector<ni::IpAddress> servers = {*ni::parseAddress("10.42.0.1")};

  std::vector<steady_clock::duration> takeovers, restores, lanBack;
  int failures = 0, lanMissing = 0;
  for (int round = 0; round < rounds; ++round) {
    // A tunnel device of each round's own, gone after the restore, as
    // Nebula's is at a teardown.
    common::UniqueFd tun = openTunnelDevice();
    if (tun.get() < 0 || !shell(std::string("ip addr add 10.42.0.17/16 dev ") + ni::kTunnelDeviceName +
                                " && ip link set " + ni::kTunnelDeviceName + " up")) {
      std::fprintf(stderr, "dns_routes: no tunnel device\n");
      return 1;
    }
    auto links = ni::Enumerate(**os);
    if (!links) return 1;
    const auto named = [&](const std::string& name) {
      return std::find_if(links->begin(), links->end(), [&](const auto& link) { return link.name == name; });
    };
    const auto uplink = named("eth0");
    const auto tunnel = named(ni::kTunnelDeviceName);
    if (uplink == links->end() || tunnel == links->end()) {
      std::fprintf(stderr, "dns_routes: eth0 or the tunnel device not enumerated\n");
      return 1;
    }
    core::DnsTakeover takeover(dns, *files, *uplink, *tunnel, servers, core::CaptureCause::userConnect);
    const auto start = steady_clock::now();
    if (auto applied = takeover.apply(); !applied) {
      std::fprintf(stderr, "dns_routes: takeover: %s\n", applied.error().message().c_str());
      ++failures;
      continue;
    }
    const auto taken = steady_clock::now();
    if (auto reverted = takeover.revert(); !reverted) {
      std::fprintf(stderr, "dns_routes: restore: %s\n", reverted.error().message().c_str());
      ++failures;
      continue;
    }
    const auto restored = steady_clock::now();
    tun = common::UniqueFd(-1);
    const auto deadline = restored + 10s;
    bool back = resolves("printer.lan");
    while (!back && steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      back = resolves("printer.lan");
    }
    if (!back) ++lanMissing;
    takeovers.push_back(taken - start);
    restores.push_back(restored - taken);
    lanBack.push_back(steady_clock::now() - restored);
  }
  std::printf("result: backend %s (%s)\n", chosen->backend->name().c_str(), chosen->reason.c_str());
  if (takeovers.empty()) {
    std::printf("result: %d rounds, all failed\n", rounds);
    return 1;
  }
  std::printf("result: %d rounds (%d failed, %d without the LAN's name 10 s after the restore): median takeover "
              "%.1f ms, median restore %.1f ms, median restore-to-LAN-name-resolving %.1f ms\n",
              rounds, failures, lanMissing, medianMs(takeovers), medianMs(restores), medianMs(lanBack));
  return failures == 0 && lanMissing == 0 ? 0 : 1;
}

}  // namespace bench
