// The network probes (TCP, TLS, DNS, HTTP) and the DNS-server pings. Their
// failures show inside their entries; the collectors succeed. Targets come
// from Settings.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/collectors/collector.h"
#include "diagnostics/collectors/settings.h"

namespace diag::collectors {

std::string tcpDialReport(const Context& ctx, const std::string& host, const std::string& port);
std::string tlsHandshakeReport(const Context& ctx, const std::string& host, const std::string& port);
std::string dnsLookupReport(const Context& ctx, const std::string& host);
std::string httpGetReport(const Context& ctx, const std::string& host, const std::string& port,
                          const std::string& path);
// "TLS 1.0" … "TLS 1.3", else "0x%04x".
std::string tlsVersionName(int version);

// ":" becomes "-", "%" becomes "_".
std::string sanitizeAddrForFilename(std::string_view address);

// The DNS servers of the system's resolver files, unique, in byte order;
// IPv6 in compressed form, a scope kept after "%". Missing files are skipped.
[[nodiscard]] common::Result<std::vector<std::string>> enumerateConfiguredDNSServers(
    const std::vector<std::string>& resolvConfFiles);

std::unique_ptr<Collector> networkProbeCollector(const Settings& settings);
std::unique_ptr<Collector> dnsServerPingCollector(const Settings& settings);

}  // namespace diag::collectors
