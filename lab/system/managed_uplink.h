// A booted Debian whose uplink a network manager runs: the lab's LAN made a
// DHCP one (dhcp_lan.sh: dnsmasq in the router with names of its own,
// logging its queries) and eth0 inside handed to NetworkManager or
// systemd-networkd (uplink_stack.sh), the lab's Nebula beyond the router.
// What the tests and benchmarks observe there: lookups as applications make
// them, the LAN's query log, and the machine's resolver, address, route and
// firewall state.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lab/system/booted_debian.h"
#include "lab/tests/lab_world.h"

namespace lab {

struct UplinkStack {
  // uplink_stack.sh's word for it, also the test parameter's name.
  const char* name;
  bool network_manager;
  bool resolved;
};
inline constexpr UplinkStack kUplinkStacks[] = {
    {"nm_resolved", true, true},
    {"nm_file", true, false},
    {"networkd", false, true},
};

inline constexpr const char* kUplink = "eth0";
inline constexpr const char* kLanName = "printer.lan";
inline constexpr const char* kLanNameAddress = "192.0.2.53";
inline constexpr const char* kOverlayName = "lab-client";
inline constexpr const char* kOverlayNameAddress = "10.42.0.17";
inline constexpr const char* kUplinkIpv6 = "2001:db8:1::10";
inline constexpr const char* kRouterIpv6 = "2001:db8:1::1";
// Where the folder of these scripts appears inside.
inline constexpr const char* kLabScriptsInside = "/usr/lib/hx-lab";

// Runs dhcp_lan.sh in `systemDir` against the lab in `labDir`; an error
// text, or empty.
std::string makeDhcpLan(const std::string& systemDir, const std::string& labDir);
// Hands eth0 of the booted Debian to the stack and waits until the LAN's
// name resolves; an error text, or empty.
std::string configureUplink(const BootedDebian& debian, const UplinkStack& stack);

// The first IPv4 address the system's resolver gives for `name` (getent,
// through nsswitch as applications ask), or empty.
std::string lookUp(const BootedDebian& debian, const std::string& name);
// Waits until `name` resolves to `address`.
bool resolvesWithin(const BootedDebian& debian, const std::string& name, const std::string& address,
                    std::chrono::seconds within);
// A name nobody has asked for before in this process.
std::string freshName();
// How often the LAN's DNS was asked for `name`, from dnsmasq's query log.
std::size_t lanQueries(const std::string& labDir, const std::string& name);
// How many leases the LAN's DHCP server has acknowledged so far.
std::size_t dhcpAcks(const std::string& labDir);
// Counters in the router of what arrives from the LAN: "dns_queries" (to
// port 53 of any address, the LAN's DNS or beyond) and "ipv6_probe" (TCP to
// port 9 from the uplink's static IPv6 address), its rules kept in the
// lab's folder; an error text, or empty.
std::string countAtTheRouter(const std::string& labDir);
std::uint64_t routerCount(const std::string& counter);

// Whether the uplink has its static IPv6 address, usable (not tentative).
bool uplinkHasStaticIpv6(const BootedDebian& debian);

// What the machine's DNS and network look like, part by part: each name and
// its text, with what changes by itself (lifetimes, counters) left out.
using MachineState = std::vector<std::pair<std::string, std::string>>;
MachineState machineState(const BootedDebian& debian, const UplinkStack& stack);
// Each part whose text differs, with both texts.
std::vector<std::string> stateDifferences(const MachineState& expected, const MachineState& found);

// The manager's own events that a connected tunnel must live through.
struct ManagerEvent {
  const char* name;
  // Run inside; empty for a DHCP renewal, which the LAN's server asks for
  // every 20 s.
  const char* command;
};
std::vector<ManagerEvent> managerEvents(const UplinkStack& stack);
// Runs the event and waits until the manager has settled again (the uplink
// configured by it, its DHCP lease acknowledged once more for a renewal);
// an error text, or empty.
std::string runManagerEvent(const BootedDebian& debian, const UplinkStack& stack, const ManagerEvent& event,
                            const std::string& labDir);

// The whole machine for the benchmarks: the lab, its LAN made a DHCP one,
// the Debian booted into the lab's client namespace with the stack running
// the uplink and the package's files installed (wardend not started).
struct MachinePaths {
  std::string bin;          // the build's programs, bound at kInstallDir
  std::string lab_script;   // lab/lab.sh
  std::string system_dir;   // lab/system
  std::string rootfs_script;
  std::string programs;     // joined by ":", as buildRootFileSystem takes them
  std::string packaging;    // the tree's packaging folder
  std::vector<std::pair<std::string, std::string>> binds;  // more read-only folders
};
class ManagedUplinkMachine {
 public:
  explicit ManagedUplinkMachine(MachinePaths paths) : paths_(std::move(paths)), world_(paths_.bin, paths_.lab_script) {}
  ~ManagedUplinkMachine() { down(); }
  ManagedUplinkMachine(const ManagedUplinkMachine&) = delete;
  ManagedUplinkMachine& operator=(const ManagedUplinkMachine&) = delete;

  // An error text, or empty.
  std::string up(const UplinkStack& stack);
  void down();
  LabWorld& world() { return world_; }
  const LabWorld& world() const { return world_; }
  const BootedDebian& debian() const { return debian_; }

 private:
  MachinePaths paths_;
  LabWorld world_;
  BootedDebian debian_;
};

}  // namespace lab
