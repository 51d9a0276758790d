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

#include "lab/system/system_fixture.h"
#include "lab/tests/lab_world.h"

namespace {

using namespace lab;

constexpr const char* kLanLink = "lan0";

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

  void checkLogs(const std::string& logs) override { expectNoLabKey(world_, logs); }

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
