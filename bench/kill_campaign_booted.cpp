// The kill campaign's booted machine: the system tests' Debian whose uplink
// a network manager runs (lab/system/managed_uplink.h), wardend as the
// shipped unit with alice at the console; a kill is SIGKILL of the unit's
// main process, and systemd starts it again (Restart=on-failure). The
// network change is the manager's own reconnect (`nmcli connection up`,
// `networkctl reconfigure`).
#include <filesystem>
#include <thread>

#include "bench/kill_campaign_machine.h"
#include "common/protocol/records.h"
#include "lab/system/managed_uplink.h"
#include "lab/system/wardend_unit.h"
#include "service/network_interface/dns_backends.h"
#include "service/network_interface/network_interface.h"
#include "service/network_interface/route.h"

namespace bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace ni = wardend::network_interface;
namespace protocol = common::protocol;

// Runs the campaign against wardend as a systemd unit inside a booted guest. up() boots it, logs
// alice in, starts the unit and dials the client that client() hands out. kill() drops that client
// and notes the unit's invocation id, which restart() waits to see replaced before it dials again.
// beginChange() runs the manager's event on a thread that writes changed_; completeChange(),
// undoChange() and the destructor join it first, so changed_ is read only after the thread has
// ended.
class BootedMachine final : public CampaignMachine {
 public:
  explicit BootedMachine(const lab::UplinkStack& stack)
      : stack_(stack),
        machine_({.bin = HX_BIN_DIR,
                  .lab_script = HX_LAB_SCRIPT,
                  .system_dir = HX_SYSTEM_DIR,
                  .rootfs_script = HX_ROOTFS_SCRIPT,
                  .programs = HX_SYSTEM_PROGRAMS,
                  .packaging = HX_PACKAGING_DIR,
                  .binds = {}}) {}
  // The thread still uses machine_, and destroying a joinable std::thread ends the process, so it
  // is joined before any member goes.
  ~BootedMachine() override {
    joinChange();
    client_.reset();
  }

  std::string up() override {
    if (std::string error = machine_.up(stack_); !error.empty()) return error;
    if (lab::logIn(debian(), "alice", true).empty()) return "alice got no login session";
    if (std::string error = lab::startWardendUnit(debian(), HX_PACKAGING_DIR, lab::kSettledAtTheConsole);
        !error.empty()) {
      return error;
    }
    std::string error;
    client_ = lab::dialWardend(debian(), error);
    return error;
  }
  // Dereferences without a check: client_ is null until up() has dialled, and again from kill()
  // until restart() dials.
  lab::LabClient& client() override { return *client_; }
  nlohmann::json connectRequest() const override { return machine_.world().connectRequest(true, {}); }

  Snapshot take() const override {
    Snapshot parts;
    for (auto& [name, value] : lab::machineState(debian(), stack_)) parts.push_back({name, false, false, value});
    const std::string proto = std::to_string(ni::kWardendRouteProtocol);
    parts.push_back({"Nebula processes", false, true, debian().run("pgrep -x nebula").out});
    parts.push_back({"tunnel device", false, true,
                     debian().run(std::string("ip -o link show dev ") + ni::kTunnelDeviceName + " 2>/dev/null").out});
    // Both address families and all tables are listed, so a route left behind outside the main
    // table shows up too.
    parts.push_back({"routes of the service's protocol", false, true,
                     debian().run("ip -4 route show table all proto " + proto + "; ip -6 route show table all proto " +
                                  proto)
                         .out});
    parts.push_back({"takeover marks", false, true,
                     takeoverMarks(debian().hostPath(lab::kWardendStorage), debian().hostPath("/etc/resolv.conf"))});
    return parts;
  }
  std::chrono::seconds settleTime() const override { return 10s; }

  std::string log() const override { return lab::currentRunJournal(debian()); }
  std::string logName() const override { return "wardend-" + lab::invocationId(debian()); }

  void kill() override {
    client_.reset();
    // Read before the signal: afterwards systemd may already have started the next run, and
    // restart() would wait for that id to change.
    killed_run_ = lab::invocationId(debian());
    (void)debian().run("systemctl kill --kill-whom=main --signal=SIGKILL wardend");
  }
  std::string restart() override {
    // One deadline covers both waits: if the new run appears after 12 s, 18 s are left for it to
    // settle.
    const auto deadline = Clock::now() + 30s;
    while (lab::invocationId(debian()) == killed_run_ && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    if (lab::invocationId(debian()) == killed_run_) return "systemd did not start wardend again within 30 s";
    // Either text in the new run's journal counts as settled, so rewording those log messages in
    // the service makes restart() time out.
    const auto settled = [&] {
      const std::string journal = lab::currentRunJournal(debian());
      return journal.find("saved request action is") != std::string::npos ||
             journal.find("applying saved vpn.connect request") != std::string::npos;
    };
    while (!settled() && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    if (!settled()) return "the restarted wardend did not settle: " + lab::currentRunJournal(debian());
    std::string error;
    client_ = lab::dialWardend(debian(), error);
    return error;
  }

  bool beginChange() override {
    // Assigning to a std::thread that is still joinable ends the process, so an earlier change is
    // joined first. Whether the event failed is not known on return; completeChange() reports it.
    joinChange();
    change_ = std::thread([this] { changed_ = lab::runManagerEvent(debian(), stack_, event(), labDir()); });
    return true;
  }
  std::string completeChange() override {
    joinChange();
    if (!changed_.empty()) return changed_;
    // The 60 s start once the manager's event is through. The state is read before the first
    // sleep, so a service already connected returns at once.
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
      if (client().report({protocol::kUpdateCurrentState})[protocol::kUpdateCurrentState] == protocol::kStateConnected) {
        return "";
      }
      std::this_thread::sleep_for(200ms);
    }
    return "not connected again within 60 s of the manager's reconnect";
  }
  bool changeMovesRoutes() const override { return false; }
  // Nothing is put back here: it waits for the event and returns its error, the same text
  // completeChange() gave, or empty when no change was begun.
  std::string undoChange() override {
    joinChange();
    return changed_;
  }
  const char* changeName() const override { return "manager's reconnect"; }

 private:
  const lab::BootedDebian& debian() const { return machine_.debian(); }
  std::string labDir() const { return machine_.world().labDir(); }
  // front() needs a non-empty list, so a stack must have at least one event.
  lab::ManagerEvent event() const { return lab::managerEvents(stack_).front(); }
  void joinChange() {
    if (change_.joinable()) change_.join();
  }

  lab::UplinkStack stack_;
  lab::ManagedUplinkMachine machine_;
  std::unique_ptr<lab::LabClient> client_;
  std::string killed_run_;
  std::thread change_;
  std::string changed_;
};

}  // namespace

std::unique_ptr<CampaignMachine> makeBootedMachine(const std::string& stack) {
  for (const auto& known : lab::kUplinkStacks) {
    if (stack == known.name) return std::make_unique<BootedMachine>(known);
  }
  return nullptr;
}

}  // namespace bench
