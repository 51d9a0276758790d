// For each uplink stack of lab/system/managed_uplink.h: the lab, its DHCP
// LAN and the booted Debian with the stack running eth0, then this program
// run inside (`--inside`, dns_routes_inside.cpp) against the real services;
// afterwards the machine's resolvers, addresses, routes and firewall must be
// what they were before.
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "bench/dns_routes.h"
#include "lab/system/managed_uplink.h"

namespace bench {
namespace {

constexpr const char* kBenchInside = "/usr/lib/hx-bench";

int runStack(const lab::UplinkStack& stack, const std::string& self, int rounds) {
  const std::filesystem::path program(self);
  lab::ManagedUplinkMachine machine({.bin = HX_BIN_DIR,
                                     .lab_script = HX_LAB_SCRIPT,
                                     .system_dir = HX_SYSTEM_DIR,
                                     .rootfs_script = HX_ROOTFS_SCRIPT,
                                     .programs = HX_SYSTEM_PROGRAMS,
                                     .packaging = HX_PACKAGING_DIR,
                                     .binds = {{program.parent_path().string(), kBenchInside}}});
  if (const std::string error = machine.up(stack); !error.empty()) {
    std::printf("%s: not measured: %s\n", stack.name, error.c_str());
    return 1;
  }
  const lab::MachineState before = lab::machineState(machine.debian(), stack);
  const auto ran = machine.debian().run(std::string(kBenchInside) + "/" + program.filename().string() + " --inside " +
                                            std::to_string(rounds) + " 2>/tmp/dns_routes.err",
                                        std::chrono::seconds(600));
  std::istringstream lines(ran.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("result: ")) std::printf("%s: %s\n", stack.name, line.c_str() + 8);
  }
  if (ran.exit_code != 0) {
    std::printf("%s: the rounds inside failed (exit %d): %s\n", stack.name, ran.exit_code,
                machine.debian().run("grep -v 'level=INFO\\|^\\x1b\\[34m' /tmp/dns_routes.err | tail -n 20").out.c_str());
  }
  // The manager may take a moment to push its settings again.
  auto differences = lab::stateDifferences(before, lab::machineState(machine.debian(), stack));
  for (int i = 0; i < 50 && !differences.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    differences = lab::stateDifferences(before, lab::machineState(machine.debian(), stack));
  }
  std::printf("%s: machine as before afterwards: %s\n", stack.name, differences.empty() ? "yes" : "NO");
  for (const auto& difference : differences) std::printf("  %s\n", difference.c_str());
  return ran.exit_code == 0 && differences.empty() ? 0 : 1;
}

}  // namespace

int runBootedMachines(const std::string& self, int rounds) {
  int failed = 0;
  for (const auto& stack : lab::kUplinkStacks) failed += runStack(stack, self, rounds);
  return failed == 0 ? 0 : 1;
}

}  // namespace bench
