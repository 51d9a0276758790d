/*
 * Builds the fixed, ordered list of collectors for a bundle without running any of them. File,
 * probe and service collectors come from their own factories; the rest are system commands and
 * journal queries, each with an entry path and a time limit. The settings decide the ping targets
 * and the name looked up.
 */
#include "diagnostics/collectors/default_collectors.h"

#include "common/format.h"
#include "diagnostics/bundle/locations.h"
#include "diagnostics/collectors/command_collector.h"
#include "diagnostics/collectors/file_collectors.h"
#include "diagnostics/collectors/network_probes.h"
#include "diagnostics/collectors/service_collector.h"

namespace diag::collectors {

std::vector<std::unique_ptr<Collector>> DefaultCollectors(bool includeSensitive, const Settings& s) {
  using std::chrono::seconds;
  auto data = bundle::dataFolder();
  // A failed lookup does not stop the list from being built: the folder becomes an empty text,
  // which only the ls command below receives.
  const std::string dataFolder = data ? *data : std::string();
  std::vector<std::unique_ptr<Collector>> all;
  all.push_back(appLogsCollector(includeSensitive));
  all.push_back(heartbeatCollector());
  all.push_back(configCollector());
  all.push_back(previousDnsCollector());
  all.push_back(networkProbeCollector(s));
  all.push_back(dnsServerPingCollector(s));
  all.push_back(serviceCollector());
  all.push_back(cmd("ip-addr", "linux/ip-addr.txt", "ip", {"-d", "addr"}, seconds(15)));
  all.push_back(cmd("ip-route", "linux/ip-route-all.txt", "ip", {"route", "show", "table", "all"}, seconds(15)));
  // The args column prints full command lines, so this entry depends on the redaction that
  // CommandCollector applies.
  all.push_back(cmd("ps", "linux/processes/ps.txt", "ps", {"-eo", "pid,ppid,user,stat,lstart,args"}, seconds(10)));
  all.push_back(cmd("ps-units", "linux/processes/ps-units.txt", "ps", {"-eo", "pid,unit,comm"}, seconds(10)));
  all.push_back(cmd("ip-ipv4", "linux/ip/interface-ipv4.txt", "ip", {"-4", "addr", "show"}, seconds(10)));
  all.push_back(cmd("ip-ipv6", "linux/ip/interface-ipv6.txt", "ip", {"-6", "addr", "show"}, seconds(10)));
  // Listing the rules needs root; for other users the entry holds nft's complaint and the ERROR
  // line.
  all.push_back(cmd("nft-ruleset", "linux/firewall/nft-ruleset.txt", "nft", {"list", "ruleset"}, seconds(10)));
  all.push_back(cmd("ss-sockets", "linux/sockets/ss.txt", "ss", {"-tuanp"}, seconds(10)));
  all.push_back(cmd("ls-programdata", "linux/acls/programdata-vantri.txt", "ls", {"-laR", dataFolder}, seconds(20)));
  // Four pings at the usual one-second spacing take about 3 s plus the last reply, which fits the
  // 10 s limit.
  all.push_back(cmd(common::sprintf("ping-%s", s.pingTargetA), common::sprintf("network-tests/ping-%s.txt", s.pingTargetA),
                    "ping", {"-c", "4", s.pingTargetA}, seconds(10)));
  all.push_back(cmd(common::sprintf("ping-%s", s.pingTargetB), common::sprintf("network-tests/ping-%s.txt", s.pingTargetB),
                    "ping", {"-c", "4", s.pingTargetB}, seconds(10)));
  // getent asks through the system's own name service setup, the hosts file included, so the entry
  // shows what programs on this machine would get. The collector's name is fixed while the path
  // follows the setting.
  all.push_back(cmd("nslookup-google", common::sprintf("network-tests/nslookup-%s.txt", s.lookupName), "getent",
                    {"ahosts", s.lookupName}, seconds(10)));
  all.push_back(journal("journal-service-manager", "linux/journal/service-manager.txt", {"_PID=1", "--since=-3d"}, 200));
  // The priority err also takes in the more severe levels above it.
  all.push_back(journal("journal-application-errors", "linux/journal/application-errors.txt",
                        {"--priority=err", "--since=-7d"}, 100));
  // Repeated unit options select entries of either service, and the two share the 200 lines.
  all.push_back(journal("journal-network", "linux/journal/network.txt",
                        {"--unit=NetworkManager.service", "--unit=systemd-networkd.service"}, 200));
  all.push_back(journal("journal-dns-client", "linux/journal/dns-client.txt", {"--unit=systemd-resolved.service"}, 200));
  // The service's own journal: what the service manager said of it (starts,
  // stops, crashes) and what it wrote to its standard error, a sanitizer's
  // or an abort's last words included, which its log file never holds.
  all.push_back(journal("journal-supervisor", "linux/journal/supervisor.txt", {"--unit=wardend.service", "--since=-3d"},
                        500));
  return all;
}

}  // namespace diag::collectors
