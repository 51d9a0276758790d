/*
 * Produces the text entries for the TCP, TLS, DNS and HTTP probes and for pings of the configured
 * DNS servers. Each collector starts one task per target in a task group, and each task builds a
 * report, redacts it and writes it under its own name. A failed dial, handshake, lookup or request
 * becomes text in the report, so it does not change the collector's status. Tasks refer to the
 * context and writer of the running Collect call, which therefore waits for them on every path
 * that started any.
 */
#include "diagnostics/collectors/network_probes.h"

#include <arpa/inet.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "common/format.h"
#include "common/task.h"
#include "diagnostics/bundle/file_read.h"
#include "diagnostics/collectors/command_collector.h"
#include "diagnostics/collectors/duration.h"
#include "diagnostics/collectors/http_exchange.h"
#include "diagnostics/collectors/probe_net.h"
#include "diagnostics/collectors/run_command.h"
#include "diagnostics/redaction/redact_text.h"

namespace diag::collectors {

namespace {

using Clock = std::chrono::steady_clock;

std::string since(Clock::time_point start) { return durationText(Clock::now() - start); }

// The common tail of a failed report. The elapsed time is taken here, so call it directly after
// the operation fails.
std::string failed(Clock::time_point start, const common::Error& error) {
  return common::sprintf("result:  FAILED in %s\n", since(start)) + common::sprintf("error:   %v\n", error);
}

// Given to both task groups as their callback; the text it receives is dropped.
void ignoreReport(const std::string&) {}

// One probe: the entry to write, its time limit and the function that makes the report. The
// function receives a context already bounded by the timeout.
struct Job {
  std::string path;
  std::chrono::seconds timeout;
  std::function<std::string(const Context&)> run;
};

class NetworkProbes final : public Collector {
 public:
  explicit NetworkProbes(Settings s) : settings_(std::move(s)) {}
  std::string Name() const override { return "network-probes"; }
  common::Status Collect(const Context& ctx, bundle::Writer& writer) const override {
    const Settings& s = settings_;
    // The functions hold references to the settings, so they must not outlive this collector. The
    // first two entry names follow the configured targets, while the others are fixed:
    // "tcp-google-443.txt" keeps its name even when webHost and webPort point elsewhere.
    const std::vector<Job> jobs = {
        {common::sprintf("network-tests/tcp-%s-53.txt", s.pingTargetA), std::chrono::seconds(3),
         [&](const Context& c) { return tcpDialReport(c, s.pingTargetA, "53"); }},
        {common::sprintf("network-tests/tcp-%s-53.txt", s.pingTargetB), std::chrono::seconds(3),
         [&](const Context& c) { return tcpDialReport(c, s.pingTargetB, "53"); }},
        {"network-tests/tcp-google-443.txt", std::chrono::seconds(3),
         [&](const Context& c) { return tcpDialReport(c, s.webHost, s.webPort); }},
        {"network-tests/tls-google-443.txt", std::chrono::seconds(5),
         [&](const Context& c) { return tlsHandshakeReport(c, s.webHost, s.webPort); }},
        {"network-tests/dns-lookup-google.txt", std::chrono::seconds(3),
         [&](const Context& c) { return dnsLookupReport(c, s.webHost); }},
        {"network-tests/dns-lookup-msftconnecttest.txt", std::chrono::seconds(3),
         [&](const Context& c) { return dnsLookupReport(c, s.connectTestHost); }},
        {"network-tests/http-msftconnecttest.txt", std::chrono::seconds(5),
         [&](const Context& c) { return httpGetReport(c, s.connectTestHost, s.connectTestPort, "/connecttest.txt"); }},
    };
    common::TaskGroup tasks(ignoreReport);
    common::Status started = common::ok();
    for (const Job& job : jobs) {
      // Capturing the job by reference works because the vector is const and outlives the wait
      // below; a task must not be left running after this function returns.
      started = tasks.go("probe", [&ctx, &writer, &job] {
        // The limit is set inside the task, so a job's seconds count from when it begins to run
        // and not from when it was handed to the group.
        Context bounded = Context::withTimeout(ctx, job.timeout);
        (void)writer.WriteFile(job.path, redaction::RedactText(job.run(bounded)));
      });
      if (!started) break;
    }
    // Needed even when a start failed: the tasks already running still use ctx, writer and jobs.
    tasks.wait();
    // A failure to start a task takes precedence; otherwise the result depends on the context
    // alone.
    return started ? cutShortBy(ctx) : started;
  }

 private:
  Settings settings_;
};

// Sends four echo requests within ten seconds. The command's output and its error both go into the
// report, so a ping that fails still leaves an entry.
std::string pingDNSServerReport(const Context& ctx, const std::string& address) {
  Context bounded = Context::withTimeout(ctx, std::chrono::seconds(10));
  std::vector<std::string> args = {"-c", "4", address};
  CommandOutput out = runCommand(bounded, "ping", args);
  return commandReport("ping", args, out.output, out.error);
}

class DnsServerPings final : public Collector {
 public:
  explicit DnsServerPings(Settings s) : settings_(std::move(s)) {}
  std::string Name() const override { return "ping-dns-servers"; }
  common::Status Collect(const Context& ctx, bundle::Writer& writer) const override {
    auto servers = enumerateConfiguredDNSServers(settings_.resolvConfFiles);
    // Unlike a failed ping, an unreadable resolver file fails the whole collector, and no entry is
    // written.
    if (!servers) return common::fail(common::errorf("enumerate DNS servers: %w", servers.error()));
    // With no servers a single entry says so, and neither the index nor a ping follows.
    if (servers->empty()) {
      return writer.WriteFile("network-tests/ping-dns-servers.txt", "(no DNS servers configured on any adapter)\n");
    }
    std::string index = common::sprintf("DNS server addresses discovered across all adapters (%d unique):\n\n",
                                        servers->size());
    for (const auto& s : *servers) index += "  " + s + "\n";
    (void)writer.WriteFile("network-tests/ping-dns-servers-index.txt", index);
    common::TaskGroup tasks(ignoreReport);
    common::Status started = common::ok();
    for (const auto& address : *servers) {
      // The address is captured by value, so each task owns its text; ctx and writer are
      // references and rely on the wait below.
      started = tasks.go("ping-dns", [&ctx, &writer, address] {
        std::string report = redaction::RedactText(pingDNSServerReport(ctx, address));
        (void)writer.WriteFile(common::sprintf("network-tests/ping-dns-%s.txt", sanitizeAddrForFilename(address)),
                               report);
      });
      if (!started) break;
    }
    tasks.wait();
    return started ? cutShortBy(ctx) : started;
  }

 private:
  Settings settings_;
};

// The address in canonical text, its "%scope" kept; nothing when not an address.
std::optional<std::string> canonicalAddress(std::string_view text) {
  std::string addr(text);
  std::string scope;
  // The scope is cut off first because inet_pton takes only the bare address. "fe80:0::1%12"
  // becomes "fe80:0::1" and "%12".
  if (auto pct = addr.find('%'); pct != std::string::npos) {
    scope = addr.substr(pct);
    addr.resize(pct);
  }
  unsigned char buf[16];
  char out[INET6_ADDRSTRLEN];
  // An IPv4 address with a scope is refused: it fails here, then fails the IPv6 parse too, and
  // ends as nullopt.
  if (inet_pton(AF_INET, addr.c_str(), buf) == 1 && scope.empty()) {
    inet_ntop(AF_INET, buf, out, sizeof(out));
    return std::string(out);
  }
  if (inet_pton(AF_INET6, addr.c_str(), buf) == 1) {
    inet_ntop(AF_INET6, buf, out, sizeof(out));
    // Formatting from the binary form makes different spellings equal, so duplicates can be found
    // later: "fe80:0::1%12" comes back as "fe80::1%12". The scope "%0" is dropped, so such an
    // address equals the one without a scope.
    return std::string(out) + (scope == "%0" ? "" : scope);
  }
  return std::nullopt;
}

}  // namespace

std::string tlsVersionName(int version) {
  switch (version) {
    case 0x0301: return "TLS 1.0";
    case 0x0302: return "TLS 1.1";
    case 0x0303: return "TLS 1.2";
    case 0x0304: return "TLS 1.3";
    default: return common::sprintf("0x%04x", version);
  }
}

std::string sanitizeAddrForFilename(std::string_view address) {
  std::string out(address);
  for (char& c : out) {
    if (c == ':') c = '-';
    if (c == '%') c = '_';
  }
  return out;
}

std::string tcpDialReport(const Context& ctx, const std::string& host, const std::string& port) {
  const std::string target = host + ":" + port;
  std::string text = common::sprintf("TCP dial %s\n\n", target);
  // The time covers the whole tcpDial call, whatever it does before connecting.
  const auto start = Clock::now();
  auto info = tcpDial(ctx, host, port);
  if (!info) return text + failed(start, info.error());
  return text + common::sprintf("result:  OK in %s\n", since(start)) + common::sprintf("local:   %s\n", info->local) +
         common::sprintf("remote:  %s\n", info->remote);
}

std::string tlsHandshakeReport(const Context& ctx, const std::string& host, const std::string& port) {
  std::string text = common::sprintf("TLS handshake %s\n\n", host + ":" + port);
  const auto start = Clock::now();
  auto info = tlsHandshake(ctx, host, port);
  if (!info) return text + failed(start, info.error());
  text += common::sprintf("result:        OK in %s\n", since(start));
  text += common::sprintf("version:       %s\n", tlsVersionName(info->version));
  text += common::sprintf("cipherSuite:   %s\n", info->cipherSuite);
  text += common::sprintf("serverName:    %s\n", info->serverName);
  text += common::sprintf("negotiatedALPN: %s\n", info->alpn);
  // The peer lines are left out altogether when there is no peer, not printed empty.
  if (info->hasPeer) {
    text += common::sprintf("peerSubject:   %s\n", info->peerSubject);
    text += common::sprintf("peerIssuer:    %s\n", info->peerIssuer);
    text += common::sprintf("peerNotAfter:  %s\n", info->peerNotAfter);
  }
  return text;
}

std::string dnsLookupReport(const Context& ctx, const std::string& host) {
  std::string text = common::sprintf("DNS lookup %s\n\n", host);
  const auto start = Clock::now();
  auto addresses = lookupHost(ctx, host);
  if (!addresses) return text + failed(start, addresses.error());
  text += common::sprintf("result:  OK in %s\n", since(start));
  for (const auto& a : *addresses) text += "  " + a + "\n";
  return text;
}

std::string httpGetReport(const Context& ctx, const std::string& host, const std::string& port,
                          const std::string& path) {
  const std::string url = httpUrl({host, port, path});
  std::string text = common::sprintf("HTTP GET %s\n\n", url);
  // Checked before the clock starts and before any connection, so this report has an error line
  // but no result line. An empty port or one such as "http" ends here.
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
    return text + common::sprintf("error: %v\n", common::Error(common::sprintf("invalid port %q", port)));
  }
  const auto start = Clock::now();
  auto response = httpGet(ctx, host, port, path);
  if (!response) return text + failed(start, response.error());
  text += common::sprintf("result:    OK in %s\n", since(start));
  text += common::sprintf("status:    %s\n", response->status);
  text += common::sprintf("proto:     %s\n", response->proto);
  text += "headers:\n";
  // Prints each header name once with its values joined by ", ", then jumps past the whole group
  // of equal names. Two X-Two entries, "a b" and "c", give one line, "X-Two: a b, c". Advancing by
  // one instead would repeat that line for each value.
  for (auto it = response->headers.begin(); it != response->headers.end();) {
    auto range = response->headers.equal_range(it->first);
    std::string values;
    for (auto v = range.first; v != range.second; ++v) values += (values.empty() ? "" : ", ") + v->second;
    text += common::sprintf("  %s: %s\n", it->first, values);
    it = range.second;
  }
  text += "\nbody (first 8 KiB):\n";
  // substr stops at the end of a shorter body, so no length check is needed. The cut counts bytes
  // and may fall inside a multi-byte character.
  text += response->body.substr(0, 8192);
  return text;
}

common::Result<std::vector<std::string>> enumerateConfiguredDNSServers(const std::vector<std::string>& files) {
  std::vector<std::string> servers;
  for (const auto& file : files) {
    auto text = bundle::readWholeFile(file);
    if (!text) {
      // Only a missing file is passed over. Another read error ends the whole enumeration, and
      // servers found in earlier files are not returned.
      if (common::isNotFound(text.error())) continue;
      return std::unexpected(text.error());
    }
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string keyword;
      std::string value;
      // A line needs at least two words. Comments, "search" lines and a lone "nameserver" are
      // skipped, and words after the address are ignored.
      if (!(words >> keyword >> value) || keyword != "nameserver") continue;
      if (auto addr = canonicalAddress(value)) servers.push_back(*addr);
    }
  }
  // unique removes only neighbouring duplicates, so the sort must come first. It also makes the
  // order independent of the order of the files.
  std::sort(servers.begin(), servers.end());
  servers.erase(std::unique(servers.begin(), servers.end()), servers.end());
  return servers;
}

// The collector keeps its own copy of the settings, so the caller's object need not live on.
std::unique_ptr<Collector> networkProbeCollector(const Settings& settings) {
  return std::make_unique<NetworkProbes>(settings);
}

std::unique_ptr<Collector> dnsServerPingCollector(const Settings& settings) {
  return std::make_unique<DnsServerPings>(settings);
}

}  // namespace diag::collectors
