#include "lab/system/managed_uplink.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "lab/system/wardend_unit.h"
#include "lab/tests/lab_world.h"
#include "test_support/command_output.h"

namespace lab {
namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Waits until `done` holds, checking every 100 ms.
template <class F>
bool waitUntil(std::chrono::seconds within, F&& done) {
  const auto deadline = Clock::now() + within;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

bool uplinkHasLease(const BootedDebian& debian) {
  return debian.run(std::string("ip -4 -o addr show dev ") + kUplink).out.find("inet 192.0.2.") != std::string::npos;
}

// The manager reports the uplink configured, with its lease.
bool managerSettled(const BootedDebian& debian, const UplinkStack& stack) {
  if (!uplinkHasLease(debian)) return false;
  if (stack.network_manager) {
    return debian.run(std::string("nmcli -g GENERAL.STATE device show ") + kUplink).out == "100 (connected)\n";
  }
  return debian.run(std::string("networkctl list --no-legend ") + kUplink).out.find(" configured") !=
         std::string::npos;
}

}  // namespace

std::string makeDhcpLan(const std::string& systemDir, const std::string& labDir) {
  auto made = runProgram({"env", "HX_LAB_DIR=" + labDir, "bash", systemDir + "/dhcp_lan.sh", "up"}, 30s);
  if (!made) return made.error().message();
  if (made->exit_code != 0) return "dhcp_lan.sh up: " + made->err;
  return "";
}

std::string configureUplink(const BootedDebian& debian, const UplinkStack& stack) {
  const auto configured =
      debian.run(std::string("bash ") + kLabScriptsInside + "/uplink_stack.sh " + stack.name, 60s);
  if (configured.exit_code != 0) return "uplink_stack.sh " + std::string(stack.name) + ": " + configured.err;
  return "";
}

std::string lookUp(const BootedDebian& debian, const std::string& name) {
  return trimmed(debian.run("getent ahostsv4 " + name + " | awk 'NR == 1 { print $1 }'", 20s).out);
}

bool resolvesWithin(const BootedDebian& debian, const std::string& name, const std::string& address,
                    std::chrono::seconds within) {
  return waitUntil(within, [&] { return lookUp(debian, name) == address; });
}

std::string freshName() {
  static std::atomic<int> counter{0};
  return "fresh-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".example";
}

std::size_t lanQueries(const std::string& labDir, const std::string& name) {
  // dnsmasq: "query[A] fresh-1.example from 192.0.2.108"
  return occurrences(readFile(labDir + "/dnsmasq.log"), "] " + name + " from ");
}

std::size_t dhcpAcks(const std::string& labDir) { return occurrences(readFile(labDir + "/dnsmasq.log"), "DHCPACK("); }

std::string countAtTheRouter(const std::string& labDir) {
  const std::string table = std::string(R"(table inet hx_count {
  counter dns_queries {}
  counter ipv6_probe {}
  chain pre {
    type filter hook prerouting priority -300; policy accept;
    iifname "lan0" meta l4proto { tcp, udp } th dport 53 counter name "dns_queries"
    iifname "lan0" ip6 saddr )") + kUplinkIpv6 + R"( tcp dport 9 counter name "ipv6_probe"
  }
})";
  const std::string rules = labDir + "/count.nft";
  std::ofstream(rules) << table << "\n";
  auto made = runProgram({"ip", "netns", "exec", "hx-router", "nft", "-f", rules}, 10s);
  if (!made) return made.error().message();
  return made->exit_code == 0 ? "" : "nft: " + made->err;
}

std::uint64_t routerCount(const std::string& counter) {
  const std::string listed =
      test_support::commandOutput("ip netns exec hx-router nft list counter inet hx_count " + counter);
  static const std::regex kPackets("packets ([0-9]+)");
  std::smatch match;
  return std::regex_search(listed, match, kPackets) ? std::stoull(match[1]) : 0;
}

bool uplinkHasStaticIpv6(const BootedDebian& debian) {
  std::istringstream lines(debian.run(std::string("ip -6 -o addr show dev ") + kUplink).out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(std::string("inet6 ") + kUplinkIpv6 + "/64") != std::string::npos) {
      return line.find("tentative") == std::string::npos;
    }
  }
  return false;
}

MachineState machineState(const BootedDebian& debian, const UplinkStack& stack) {
  std::vector<std::pair<std::string, std::string>> commands = {
      {"resolv.conf", "readlink /etc/resolv.conf; cat /etc/resolv.conf"},
      {"addresses", "ip -br addr show"},
      {"routes", "ip -4 route show table all; ip -6 route show table all"},
      {"rules", "ip -4 rule; ip -6 rule"},
      {"firewall", "nft list ruleset"},
      {"IPv6 switches", "sysctl net.ipv6.conf.all.disable_ipv6 net.ipv6.conf.default.disable_ipv6 "
                        "net.ipv6.conf.eth0.disable_ipv6"},
  };
  if (stack.resolved) {
    commands.emplace_back("resolved's links", "resolvectl dns; resolvectl domain; resolvectl default-route");
  }
  if (stack.network_manager) {
    commands.emplace_back("NetworkManager's uplink",
                          "nmcli -t -f GENERAL.STATE,IP4.DNS,IP6.DNS,IP4.DOMAIN device show eth0; "
                          "nmcli -t -f NAME,TYPE,DEVICE connection show; "
                          "nmcli -t -f ipv4.dns,ipv4.dns-search,ipv4.dns-priority,ipv4.ignore-auto-dns,"
                          "ipv6.dns,ipv6.dns-search,ipv6.dns-priority connection show lan; "
                          "ls /etc/NetworkManager/system-connections /run/NetworkManager/system-connections");
  } else {
    commands.emplace_back("networkd's links", "networkctl list --no-legend; ls /etc/systemd/network /run/systemd/network");
  }
  // A route's remaining lifetime counts down.
  static const std::regex kExpires(" expires [0-9]+sec");
  MachineState state;
  for (const auto& [name, command] : commands) {
    const auto ran = debian.run(command + " 2>&1");
    state.emplace_back(name, std::regex_replace(ran.out, kExpires, ""));
  }
  return state;
}

std::vector<std::string> stateDifferences(const MachineState& expected, const MachineState& found) {
  std::vector<std::string> differences;
  for (std::size_t i = 0; i < expected.size() && i < found.size(); ++i) {
    if (expected[i].second != found[i].second) {
      differences.push_back(expected[i].first + " was:\n" + expected[i].second + "now:\n" + found[i].second);
    }
  }
  return differences;
}

std::vector<ManagerEvent> managerEvents(const UplinkStack& stack) {
  if (stack.network_manager) {
    return {{"nmcli connection up (a reconnect)", "nmcli -w 30 connection up lan"},
            {"a restart of NetworkManager", "systemctl restart NetworkManager"},
            {"a DHCP renewal", ""}};
  }
  return {{"networkctl reconfigure", "networkctl reconfigure eth0"},
          {"a DHCP renewal (networkctl renew)", "networkctl renew eth0"}};
}

std::string runManagerEvent(const BootedDebian& debian, const UplinkStack& stack, const ManagerEvent& event,
                            const std::string& labDir) {
  const std::size_t acks = dhcpAcks(labDir);
  const std::string command = event.command;
  if (!command.empty()) {
    const auto ran = debian.run(command, 60s);
    if (ran.exit_code != 0) return command + ": " + ran.out + ran.err;
  }
  const bool renewal = command.empty() || command.find("renew") != std::string::npos;
  // The server's T1 is 20 s.
  if (renewal && !waitUntil(45s, [&] { return dhcpAcks(labDir) > acks; })) return "no DHCP renewal within 45 s";
  if (!waitUntil(30s, [&] { return managerSettled(debian, stack); })) {
    return "the manager did not settle within 30 s: " + debian.run("ip addr; nmcli device; networkctl list").out;
  }
  return "";
}

std::string ManagedUplinkMachine::up(const UplinkStack& stack) {
  const RootFileSystem root = buildRootFileSystem(paths_.rootfs_script, paths_.programs);
  if (root.path.empty()) return root.skipped ? "needs root" : "root file system: " + root.error;
  if (std::string error = world_.up(); !error.empty()) return error;
  if (std::string error = makeDhcpLan(paths_.system_dir, world_.labDir()); !error.empty()) return error;
  auto binds = paths_.binds;
  binds.emplace_back(paths_.bin, kInstallDir);
  binds.emplace_back(paths_.system_dir, kLabScriptsInside);
  if (std::string error = debian_.boot({.root = root.path,
                                        .machine_name = "hx-bench-" + std::to_string(getpid()),
                                        .network_namespace = "/run/netns/hx-client",
                                        .read_only_binds = binds});
      !error.empty()) {
    return "boot: " + error;
  }
  if (std::string error = configureUplink(debian_, stack); !error.empty()) return error;
  return installPackageFiles(debian_, paths_.packaging);
}

void ManagedUplinkMachine::down() {
  debian_.powerOff();
  world_.down();
}

}  // namespace lab
