// Where the probes and pings go and where DNS servers are read from. The
// defaults are public hosts; tests and the lab point every target at their
// own addresses.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "common/format.h"

namespace diag::collectors {

struct Settings {
  // Pinged by the two ping collectors, and probed with TCP on port 53.
  std::string pingTargetA = "8.8.8.8";
  std::string pingTargetB = "1.1.1.1";
  // Name looked up by the nslookup collector; the entry name embeds it.
  std::string lookupName = "google.com";
  // Public web host of the TCP, TLS and DNS probes.
  std::string webHost = "www.google.com";
  std::string webPort = "443";
  // Connectivity test host, looked up and fetched over plain HTTP.
  std::string connectTestHost = "www.msftconnecttest.com";
  std::string connectTestPort = "80";
  // resolv.conf-style files whose nameserver lines are the DNS servers.
  std::vector<std::string> resolvConfFiles = {"/etc/resolv.conf", "/run/systemd/resolve/resolv.conf"};
};

// The defaults with the keys a JSON settings file holds replaced: the
// field names above, texts (resolvConfFiles a list of texts). An unknown key
// or a value of another kind is an error, so a mistyped target never falls
// back to a public default.
[[nodiscard]] common::Result<Settings> loadSettings(const std::string& path);

}  // namespace diag::collectors
