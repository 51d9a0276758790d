// The Linux DNS backends and the IPv4 lease renewal they share, for
// makeDnsBackend, tests and benchmarks. Each backend object may be used by one
// thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/task.h"
#include "service/network_interface/dns_backend_choice.h"
#include "service/network_interface/dns_control.h"
#include "service/network_interface/os_seam.h"

namespace wardend::network_interface {

inline constexpr const char* kDefaultResolvConf = "/etc/resolv.conf";
// Suffix of the copy of the original resolv.conf kept during a takeover.
inline constexpr const char* kResolvConfOriginalSuffix = ".vantri-orig";
inline constexpr const char* kNetworkdLinkStateDir = "/run/systemd/netif/links";
inline constexpr std::chrono::seconds kRenewTimeLimit{30};

// How the IPv4 lease of a link is renewed.
struct RenewOptions {
  // Where systemd-networkd keeps one state file per ifindex.
  std::string networkd_state_dir = kNetworkdLinkStateDir;
  std::string networkctl = "networkctl";
  std::chrono::milliseconds limit = kRenewTimeLimit;
};

// `networkctl renew <name>` when networkd manages the link; success when the
// link has no dynamic (leased) IPv4 address; otherwise the "not supported on
// this system" error.
[[nodiscard]] common::Status renewDhcpV4Lease(const NetworkInterface& iface, const RenewOptions& options);

// The resolv.conf backend on `path` (rules in dns_resolv_conf_linux.cpp).
std::unique_ptr<DnsBackend> makeResolvConfBackend(std::string path, RenewOptions renew = {});

// The systemd-resolved backend on the system bus (DBUS_SYSTEM_BUS_ADDRESS
// honoured); fails when the bus cannot be opened.
[[nodiscard]] common::Result<std::unique_ptr<DnsBackend>> makeResolvedBackend(RenewOptions renew = {});

// True when org.freedesktop.resolve1 has an owner on the system bus.
bool resolvedIsRunning();

// The NetworkManager backend on the system bus (see
// dns_network_manager_linux.cpp); `os` reads the tunnel device and holds its
// traffic back while NetworkManager takes the device over (the system's
// network when null).
[[nodiscard]] common::Result<std::unique_ptr<ManagedDnsBackend>> makeNetworkManagerBackend(
    std::unique_ptr<OsNetwork> os = nullptr);
// The tunnel profile's name and fixed UUID, by which a start after a crash
// finds it too.
inline constexpr const char* kNetworkManagerProfileName = "Halcyra Access tunnel";
inline constexpr const char* kNetworkManagerProfileUuid = "5f0c7d1e-3a8b-4e62-9c1d-7b2e4a6f8d30";
// The metric of the unreachable routes that stand in for the tunnel's
// while NetworkManager takes the device over; above any route of Nebula's.
inline constexpr std::uint32_t kTunnelGapMetric = 4242;
// True when org.freedesktop.NetworkManager has an owner on the system bus.
bool networkManagerIsRunning();

// The systemd-networkd backend on the system bus.
[[nodiscard]] common::Result<std::unique_ptr<ManagedDnsBackend>> makeNetworkdBackend(RenewOptions renew = {});
bool networkdIsRunning();
// True when networkd's state file of the link says it manages it.
bool networkdManagesLink(const std::string& state_dir, std::int32_t index);

// The backends for this machine (see dns_backend_choice.h), the reason for
// the start-up line beside them.
[[nodiscard]] common::Result<ChosenDnsBackend> makeDnsBackend();

}  // namespace wardend::network_interface
