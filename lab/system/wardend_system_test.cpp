// wardend as the shipped systemd unit inside a booted Debian, against the
// real systemd-resolved and logind. The container joins the lab's client
// namespace, so the service connects with real Nebula to the lab
// lighthouse: DNS taken over through resolved and answered by the lighthouse
// through the stub, the link's settings put back at a disconnect and after a
// crash with nobody logged in; and pipe peers admitted by their real login
// sessions.
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lab/system/booted_debian.h"
#include "lab/tests/lab_world.h"

namespace {

using namespace lab;

// Where the shipped unit runs the service from; nebula there is the build's
// link to /usr/bin/nebula, which inside is the container's own.
constexpr const char* kInstallDir = "/usr/lib/halcyra-access";
constexpr const char* kPipe = "/run/ai.korvane.supervisor";
constexpr const char* kLogDir = "/var/lib/Korvane/Vantri/logs";
constexpr const char* kLanLink = "lan0";
// The start-up reconcile with alice at the console and no request of hers saved.
constexpr const char* kSettledAtTheConsole = "saved request action is \"vpn.disconnect\"";

// The cached root file system; empty with `skip` set when not root, or with
// `error` set when it cannot be built.
std::string rootFileSystem(bool& skip, std::string& error) {
  const auto start = Clock::now();
  const RootFileSystem built = buildRootFileSystem(HX_ROOTFS_SCRIPT, HX_SYSTEM_PROGRAMS);
  skip = built.skipped;
  error = built.error;
  if (built.path.empty()) return "";
  std::cout << "system: root file system " << built.path << " ready in "
            << std::chrono::duration<double>(Clock::now() - start).count() << " s\n";
  return built.path;
}

struct Session {
  std::string id;
  std::string user;
  std::string session_class;
  std::string state;
};

// Boots the cached Debian with the build's programs in the shipped unit's
// folder; at the end stops the service and finds no sanitizer report in its
// journal.
class SystemTest : public ::testing::Test {
 protected:
  void bootDebian(const std::string& networkNamespace) {
    bool skip = false;
    std::string error;
    const std::string root = rootFileSystem(skip, error);
    if (skip) GTEST_SKIP() << "needs root: builds a root file system and boots it";
    ASSERT_FALSE(root.empty()) << error;
    const auto start = Clock::now();
    ASSERT_EQ(debian_.boot({.root = root,
                            .machine_name = "hx-system-" + std::to_string(getpid()),
                            .network_namespace = networkNamespace,
                            .read_only_binds = {{HX_BIN_DIR, kInstallDir}}}),
              "");
    std::cout << "system: booted in " << std::chrono::duration<double>(Clock::now() - start).count() << " s\n";
  }

  void TearDown() override {
    client_.reset();
    if (debian_.leader() > 0) {
      (void)in("systemctl stop wardend", 60s);
      (void)in("journalctl --sync");
      const std::string journal = wardendJournal();
      for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
        const auto at = journal.find(report);
        EXPECT_EQ(at, std::string::npos) << journal.substr(at == std::string::npos ? 0 : at, 3000);
      }
      checkLogs(journal + wardendLog());
      if (HasFailure()) std::cout << "wardend's journal:\n" << journal;
      const auto start = Clock::now();
      debian_.powerOff();
      std::cout << "system: powered off in " << std::chrono::duration<double>(Clock::now() - start).count()
                << " s\n";
    }
  }

  // What else the service's journal and log files must (not) hold.
  virtual void checkLogs(const std::string& /*logs*/) {}

  ProgramResult in(const std::string& command, std::chrono::seconds limit = 30s) const {
    return debian_.run(command, limit);
  }
  // The output of a command inside that has to succeed.
  std::string output(const std::string& command) {
    const auto result = in(command);
    EXPECT_EQ(result.exit_code, 0) << command << ": " << result.out << result.err;
    return result.out;
  }

  // The shipped unit, installed as a runtime unit and started (systemctl
  // returns once the service has reported READY=1); a root client connects
  // once the run has logged `settled`, the end of its start-up reconcile.
  void startWardend(const std::string& settled) {
    if (!installed_) {
      std::filesystem::copy_file(HX_WARDEND_UNIT, debian_.hostPath("/run/systemd/system/wardend.service"));
      ASSERT_EQ(in("systemctl daemon-reload").exit_code, 0);
      installed_ = true;
    }
    const auto started = in("systemctl start wardend", 60s);
    ASSERT_EQ(started.exit_code, 0) << started.err << wardendJournal();
    ASSERT_TRUE(waitForLog(settled)) << settled;
    auto conn = wardend::ipc::Dial(debian_.hostPath(kPipe), 5000ms);
    ASSERT_TRUE(conn.has_value()) << conn.error().message();
    client_ = std::make_unique<LabClient>(*conn);
  }

  // A root client of the service's pipe, reached from this machine.
  LabClient& client() { return *client_; }

  std::string wardendJournal() const { return in("journalctl -u wardend -o cat --no-pager").out; }
  // The lines of the unit's current run only.
  std::string currentRunJournal() const {
    return in("journalctl -o cat --no-pager _SYSTEMD_INVOCATION_ID=$(systemctl show -p InvocationID --value wardend)")
        .out;
  }
  // The service's own log files, written as each line is logged (texts
  // quoted in the logfmt way).
  std::string wardendLog() const {
    std::string all;
    const std::string dir = debian_.hostPath(kLogDir);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) all += readFile(entry.path());
    return all;
  }
  bool waitForLog(const std::string& line, std::chrono::seconds within = 30s) const {
    const auto deadline = Clock::now() + within;
    while (currentRunJournal().find(line) == std::string::npos) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

  std::vector<Session> sessions() const {
    const auto listed = in(
        "for id in $(loginctl list-sessions --no-legend | awk '{print $1}'); do"
        "  loginctl show-session \"$id\" -p Id -p Name -p Class -p State; echo; done");
    std::vector<Session> found;
    std::istringstream lines(listed.out);
    Session session;
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) {
        if (!session.id.empty()) found.push_back(session);
        session = {};
        continue;
      }
      const auto equals = line.find('=');
      const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
      if (key == "Id") session.id = value;
      if (key == "Name") session.user = value;
      if (key == "Class") session.session_class = value;
      if (key == "State") session.state = value;
    }
    return found;
  }
  Session sessionById(const std::string& id) const {
    for (const auto& session : sessions()) {
      if (session.id == id) return session;
    }
    return {};
  }

  // Logs a user in through su and PAM, as a login on the seat's terminal
  // does (XDG_SEAT, XDG_SESSION_TYPE=tty), or without a terminal (a
  // background session); returns the new session's id once logind has
  // finished opening it.
  std::string logIn(const std::string& user, bool atTheSeat) {
    std::set<std::string> before;
    for (const auto& session : sessions()) before.insert(session.id);
    const std::string seat = atTheSeat ? "XDG_SEAT=seat0 XDG_SESSION_TYPE=tty " : "";
    EXPECT_EQ(in(seat + "setsid -f su - " + user + " -c 'exec sleep infinity' </dev/null >/dev/null 2>&1").exit_code, 0);
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      for (const auto& session : sessions()) {
        if (session.user == user && !before.contains(session.id) && session.state != "opening") return session.id;
      }
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << user << " got no login session";
    return "";
  }

  BootedDebian debian_;
  std::unique_ptr<LabClient> client_;
  bool installed_ = false;
};

// The lab with the container as its client machine, alice at the console.
class LabSystemTest : public SystemTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: brings up the lab and boots a container";
    ASSERT_EQ(world_.up(), "");
    bootDebian("/run/netns/hx-client");
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NE(logIn("alice", true), "");
  }

  void TearDown() override {
    SystemTest::TearDown();
    world_.down();
  }

  // The lab client's private key reached neither the journal nor the log files.
  void checkLogs(const std::string& logs) override {
    if (world_.labDir().empty()) return;
    std::istringstream lines(readFile(world_.labDir() + "/pki/lab-client.key"));
    std::string secret;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.find("-----") == std::string::npos) secret = line;
    }
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(logs.find(secret), std::string::npos);
  }

  void connect() {
    ASSERT_TRUE(client().send(world_.connectRequest(false, {})));
    ASSERT_EQ(client().next("currentState"), "connecting");
    ASSERT_EQ(client().stateUntil("connected"), "connected") << wardendLog();
  }
  void disconnect() {
    ASSERT_TRUE(client().send({{"action", "vpn.disconnect"}}));
    ASSERT_EQ(client().stateUntil("not connected"), "not connected") << wardendLog();
  }

  // What resolved holds for the LAN link: each setting a program can give
  // a link, one per line.
  std::string linkSettings() {
    return output(std::string("for setting in dns domain default-route llmnr mdns dnssec dnsovertls nta; do"
                              "  resolvectl \"$setting\" ") +
                  kLanLink + "; done");
  }
  // The link's own DNS servers, as `resolvectl dns` lists them.
  std::string linkServers(const std::string& link) {
    const std::string line = output("resolvectl dns " + link);
    const auto colon = line.find("): ");
    if (colon == std::string::npos) return "";
    std::string servers = line.substr(colon + 3);
    while (!servers.empty() && servers.back() == '\n') servers.pop_back();
    return servers;
  }

  LabWorld world_{HX_BIN_DIR, HX_LAB_SCRIPT};
};

TEST_F(LabSystemTest, ConnectTakesDnsOverThroughResolvedAndTheStubAsksTheLighthouse) {
  startWardend(kSettledAtTheConsole);
  if (HasFatalFailure()) return;
  const std::string domainsBefore = output("resolvectl domain lan0");
  const auto before = in("resolvectl query lab-client");
  ASSERT_NE(before.exit_code, 0) << "nothing answers for the lab before the tunnel: " << before.out;

  connect();
  if (HasFatalFailure()) return;
  EXPECT_NE(wardendLog().find("supervisor: DNS is controlled through resolved"), std::string::npos);
  EXPECT_EQ(linkServers(kLanLink), "10.42.0.1");
  EXPECT_EQ(linkServers("halcyra0"), "10.42.0.1");
  EXPECT_EQ(output("resolvectl domain lan0"), domainsBefore) << "the backend sets servers only";
  // resolv.conf stays resolved's stub: the service went through resolved.
  EXPECT_EQ(output("readlink /etc/resolv.conf"), "../run/systemd/resolve/stub-resolv.conf\n");

  const auto query = in("resolvectl query lab-client");
  EXPECT_EQ(query.exit_code, 0) << query.err;
  EXPECT_NE(query.out.find("lab-client: 10.42.0.17"), std::string::npos) << query.out;
  // A plain DNS question to the stub listener, from the lab's client namespace.
  EXPECT_EQ(resolveInClient("127.0.0.53", "lab-client"), "10.42.0.17");
}

TEST_F(LabSystemTest, DisconnectPutsTheLinksResolvedSettingsBackAsTheyWere) {
  struct Row {
    std::string name;
    std::string setup;
  };
  const Row rows[] = {
      {"no settings of its own", ""},
      {"static servers and domains", "resolvectl dns lan0 192.0.2.53 192.0.2.54 && "
                                     "resolvectl domain lan0 corp.example '~lab.example'"},
      {"a search domain and LLMNR off, no servers", "resolvectl domain lan0 corp.example && resolvectl llmnr lan0 no"},
  };
  startWardend(kSettledAtTheConsole);
  if (HasFatalFailure()) return;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(in("resolvectl revert lan0").exit_code, 0);
    if (!row.setup.empty()) {
      ASSERT_EQ(in(row.setup).exit_code, 0) << row.setup;
    }
    const std::string before = linkSettings();

    connect();
    if (HasFatalFailure()) return;
    ASSERT_EQ(linkServers(kLanLink), "10.42.0.1");
    disconnect();
    if (HasFatalFailure()) return;
    EXPECT_EQ(linkSettings(), before);
  }
}

TEST_F(LabSystemTest, RestartAfterAKillWithNobodyLoggedInRestoresTheLinkAndLeavesNoTunnel) {
  const std::string settingsBefore = linkSettings();
  const std::string routesBefore = world_.routes();
  const std::string ipv6Before = inClient("cat /proc/sys/net/ipv6/conf/lan0/disable_ipv6");
  startWardend(kSettledAtTheConsole);
  if (HasFatalFailure()) return;
  connect();
  if (HasFatalFailure()) return;
  ASSERT_NE(world_.nebulaInClient(), "");
  client_.reset();

  // The crash; the stop only holds back the unit's restart until alice has gone.
  ASSERT_EQ(in("systemctl kill --kill-whom=main --signal=SIGKILL wardend").exit_code, 0);
  ASSERT_EQ(in("systemctl stop wardend", 60s).exit_code, 0);
  ASSERT_EQ(linkServers(kLanLink), "10.42.0.1") << "the crash left DNS taken over";
  ASSERT_EQ(ipv6BlockedInClient(), "lan0") << "the crash left IPv6 blocked";
  EXPECT_NE(world_.routes().find("203.0.113.10 via 192.0.2.1 dev lan0"), std::string::npos) << world_.routes();

  ASSERT_EQ(in("loginctl terminate-user alice").exit_code, 0);
  const auto deadline = Clock::now() + 20s;
  while (!sessions().empty() && Clock::now() < deadline) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(sessions().empty()) << "alice is still logged in";

  startWardend("could not retrieve saved request during reconcile");
  if (HasFatalFailure()) return;
  EXPECT_NE(currentRunJournal().find("supervisor: startup rescue restored DNS on \"lan0\" without a snapshot"),
            std::string::npos);
  EXPECT_EQ(linkSettings(), settingsBefore);
  EXPECT_EQ(world_.routes(), routesBefore);
  EXPECT_EQ(inClient("cat /proc/sys/net/ipv6/conf/lan0/disable_ipv6"), ipv6Before);
  EXPECT_EQ(ipv6BlockedInClient(), "") << "the block the crash left is lifted";
  EXPECT_EQ(world_.nebulaInClient(), "");
  EXPECT_EQ(inClient("ip link show halcyra0 2>/dev/null"), "");
  auto report = client().report({"currentState"});
  EXPECT_EQ(report["currentState"], "not connected");
}

// A private network: admission needs no lab.
class PeerAdmissionTest : public SystemTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: boots a container";
    bootDebian("");
  }

  // Whether the service answers a state request from a process of the user,
  // and whether it logged the refusal (in its file, written before the
  // connection is closed).
  struct Answer {
    bool reported = false;
    bool refusal_logged = false;
  };
  Answer ask(const std::string& user) {
    const std::string uid = output("id -u " + user);
    const std::string refusal = "uid " + uid.substr(0, uid.size() - 1) + ": no active local login session";
    const auto count = [&] {
      const std::string log = wardendLog();
      std::size_t n = 0;
      for (auto at = log.find(refusal); at != std::string::npos; at = log.find(refusal, at + 1)) ++n;
      return n;
    };
    const std::size_t before = count();
    const auto asked = in("setpriv --reuid=" + user + " --regid=" + user + " --init-groups " + kInstallDir +
                          "/wardend-pipe --request '{\"action\":\"vpn.requestCurrentState\"}' --count 1 --seconds 10");
    return {.reported = asked.out.find("\"updateType\"") != std::string::npos, .refusal_logged = count() > before};
  }
};

TEST_F(PeerAdmissionTest, OnlyAUserWithAnActiveLocalSessionMayDriveTheService) {
  startWardend("settling in no-network-available state");
  if (HasFatalFailure()) return;
  std::string aliceAtTheSeat;
  std::string bobInTheBackground;
  struct Step {
    std::string name;
    std::function<void()> change;
    // The session the step is about and what logind must say of it.
    std::function<std::string()> session;
    std::string session_class;
    std::string state;
    bool alice;
    bool bob;
  };
  const Step steps[] = {
      {"nobody logged in", [] {}, [] { return std::string(); }, "", "", false, false},
      {"bob in a session without a terminal", [&] { bobInTheBackground = logIn("bob", false); },
       [&] { return bobInTheBackground; }, "background", "active", false, false},
      {"alice logs in at the seat", [&] { aliceAtTheSeat = logIn("alice", true); }, [&] { return aliceAtTheSeat; },
       "user", "active", true, false},
      {"bob takes the seat: alice's session is switched away", [&] { (void)logIn("bob", true); },
       [&] { return aliceAtTheSeat; }, "user", "online", false, true},
      {"alice switches back", [&] { ASSERT_EQ(in("loginctl activate " + aliceAtTheSeat).exit_code, 0); },
       [&] { return aliceAtTheSeat; }, "user", "active", true, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    if (HasFatalFailure()) return;
    if (const std::string id = step.session(); !id.empty()) {
      const Session session = sessionById(id);
      ASSERT_EQ(session.session_class, step.session_class);
      ASSERT_EQ(session.state, step.state);
    }
    for (const auto& [user, admitted] : {std::pair{"alice", step.alice}, std::pair{"bob", step.bob}}) {
      SCOPED_TRACE(user);
      const Answer answer = ask(user);
      EXPECT_EQ(answer.reported, admitted);
      EXPECT_EQ(answer.refusal_logged, !admitted);
    }
  }
}

}  // namespace
