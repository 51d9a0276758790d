// The kill campaign's lab machine: wardend run directly in hx-client on the
// resolv.conf backend with a file of its own; the network change moves the
// default route to a second uplink (and back).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench/kill_campaign_machine.h"
#include "bench/lab_bench.h"
#include "common/protocol/records.h"
#include "service/network_interface/dns_backends.h"
#include "service/network_interface/network_interface.h"
#include "service/network_interface/route.h"
#include "test_support/command_output.h"

namespace bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace ni = wardend::network_interface;
namespace protocol = common::protocol;

// One `ip -batch` each, so the change is one short command.
constexpr const char* kMoveToSecondUplink =
    "link set lan0 down\n"
    "route add default via 198.51.100.129 dev lan1\n";
// The link going down took the default route and the router's neighbour entry with it.
constexpr const char* kBackToFirstUplink =
    "route del default via 198.51.100.129 dev lan1\n"
    "link set lan0 up\n"
    "neigh replace 192.0.2.1 lladdr 02:00:5e:00:00:01 dev lan0 nud permanent\n"
    "route add default via 192.0.2.1 dev lan0\n";

class LabMachine final : public CampaignMachine {
 public:
  LabMachine() : world_(HX_BIN_DIR, HX_LAB_SCRIPT) {}

  std::string up() override {
    if (!startLab(world_, "kill_campaign")) return "the lab or its wardend did not start";
    // There from the start, so every snapshot (the baseline too) includes it.
    if (std::string added = world_.addSecondUplink(); !added.empty()) return added;
    move_ = world_.scratch() + "/move.batch";
    back_ = world_.scratch() + "/back.batch";
    std::ofstream(move_) << kMoveToSecondUplink;
    std::ofstream(back_) << kBackToFirstUplink;
    return "";
  }
  lab::LabClient& client() override { return world_.client(); }
  nlohmann::json connectRequest() const override { return world_.connectRequest(true, {}); }

  Snapshot take() const override {
    const std::string proto = std::to_string(ni::kWardendRouteProtocol);
    return {
        {"IPv4 routes", true, false, test_support::commandOutput("ip -n hx-client -4 route show")},
        // The uplinks keep their IPv6 routes; a link that went down and up
        // lists its own after the other's, which is no change of the machine.
        {"IPv6 routes", true, false, test_support::commandOutput("ip -n hx-client -6 route show | sort")},
        {"resolv.conf", false, false, lab::readFile(world_.resolvConf())},
        {"disable_ipv6 of lan0", false, false, lab::inClient("cat /proc/sys/net/ipv6/conf/lan0/disable_ipv6")},
        {"disable_ipv6 of lan1", false, false, lab::inClient("cat /proc/sys/net/ipv6/conf/lan1/disable_ipv6")},
        {"firewall", false, false, lab::inClient("nft list ruleset")},
        {"IPv6 block", false, true, lab::ipv6BlockedInClient()},
        {"Nebula processes", false, true, world_.nebulaInClient()},
        {"tunnel device", false, true,
         test_support::commandOutput(std::string("ip -n hx-client -o link show dev ") + ni::kTunnelDeviceName +
                                     " 2>/dev/null")},
        {"routes of the service's protocol", false, true,
         test_support::commandOutput("ip -n hx-client -4 route show table all proto " + proto) +
             test_support::commandOutput("ip -n hx-client -6 route show table all proto " + proto)},
        {"takeover marks", false, true,
         takeoverMarks(world_.scratch() + "/ProgramData/Korvane/Vantri", world_.resolvConf())},
    };
  }
  std::chrono::seconds settleTime() const override { return 0s; }

  std::string log() const override { return lab::readFile(world_.wardendLog()); }
  std::string logName() const override { return std::filesystem::path(world_.wardendLog()).filename(); }
  void kill() override { world_.killWardend(); }
  std::string restart() override { return world_.startWardend(); }

  bool beginChange() override { return ipBatch(move_); }
  std::string completeChange() override {
    return client().stateUntil(protocol::kStateConnected, 60s) == protocol::kStateConnected
               ? ""
               : "not connected again within 60 s of the move to the second uplink";
  }
  bool changeMovesRoutes() const override { return true; }

  // The log is the only sign that the service has seen the change when
  // nothing of its state changes.
  std::string undoChange() override {
    const std::string log = world_.wardendLog();
    const std::size_t offset = lab::readFile(log).size();
    if (!ipBatch(back_)) return "putting the first uplink back failed\n";
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      const std::string text = lab::readFile(log);
      const auto primary = text.find("net_iface: current primary: lan0 ", offset);
      if (primary != std::string::npos && text.find("supervisor: saved request action is", primary) != std::string::npos) {
        return "";
      }
      std::this_thread::sleep_for(50ms);
    }
    return "the service did not settle on lan0 within 30 s of the first uplink coming back\n";
  }
  const char* changeName() const override { return "network change"; }

 private:
  static bool ipBatch(const std::string& file) { return std::system(("ip -n hx-client -batch " + file).c_str()) == 0; }

  lab::LabWorld world_;
  std::string move_;
  std::string back_;
};

}  // namespace

std::unique_ptr<CampaignMachine> makeLabMachine() { return std::make_unique<LabMachine>(); }

}  // namespace bench
