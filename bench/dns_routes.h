// The parts of the dns_routes benchmark that run against the real services
// of a booted Debian.
#pragma once

#include <string>

namespace bench {

// Inside the booted Debian: `rounds` takeovers and restores of its uplink.
int runInside(int rounds);
// On this machine: boots the Debian once for each uplink stack and runs
// `self --inside` there; prints the figures and whether the machine was
// left as it was.
int runBootedMachines(const std::string& self, int rounds);

}  // namespace bench
