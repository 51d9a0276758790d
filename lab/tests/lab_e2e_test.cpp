// The real wardend inside the lab's hx-client namespace, driven over its pipe:
// connect through the lab lighthouse, traffic through the exit node or around
// it, a disconnect that puts the machine back as it was, trusted networks,
// peers that stop answering, a crash of the service, and a change of uplink.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "service/ipc/pipe.h"

namespace {

namespace ipc = wardend::ipc;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kLighthouseOverlay = "10.42.0.1";
constexpr const char* kExitOverlay = "10.42.0.20";
constexpr const char* kExitPublic = "203.0.113.20";
constexpr const char* kClientTunnelAddress = "10.42.0.17/16";
constexpr const char* kClientLan = "192.0.2.10";
constexpr const char* kOriginalResolvConf = "# the user's own\nnameserver 192.0.2.53\n";

std::string capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  pclose(pipe);
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string inClient(const std::string& command) { return capture("ip netns exec hx-client " + command); }

// The IPv4 address a DNS server in the client's namespace gives for a name,
// or empty. One question, a few tries, each bounded by a second.
std::string resolveInClient(const std::string& server, const std::string& name) {
  std::string answer;
  std::thread([&] {
    const int ns = open("/run/netns/hx-client", O_RDONLY | O_CLOEXEC);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) return;
    close(ns);
    std::string query("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    std::istringstream labels(name);
    for (std::string label; std::getline(labels, label, '.');) query += static_cast<char>(label.size()) + label;
    query += std::string("\x00\x00\x01\x00\x01", 5);  // root, type A, class IN
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    timeval timeout{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(53);
    inet_pton(AF_INET, server.c_str(), &to.sin_addr);
    unsigned char reply[512];
    for (int attempt = 0; attempt < 5 && answer.empty(); ++attempt) {
      sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      const ssize_t n = recv(fd, reply, sizeof reply, 0);
      // One answer, an A record last: its four bytes end the reply.
      if (n < static_cast<ssize_t>(query.size()) + 16 || reply[0] != 0x12 || reply[7] == 0) continue;
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, reply + n - 4, text, sizeof text);
      answer = text;
    }
    close(fd);
  }).join();
  return answer;
}

// A pipe client whose reads are bounded: a thread collects the updates.
class LabClient {
 public:
  explicit LabClient(std::shared_ptr<ipc::Conn> conn) : conn_(std::move(conn)) {
    reader_ = std::thread([this] {
      for (;;) {
        std::string message;
        if (!conn_->readMessage(message).has_value() || message.empty()) break;
        std::lock_guard lock(mutex_);
        updates_.push_back(nlohmann::json::parse(message, nullptr, false));
        arrived_.notify_all();
      }
      std::lock_guard lock(mutex_);
      closed_ = true;
      arrived_.notify_all();
    });
  }
  ~LabClient() {
    conn_->close();
    reader_.join();
  }

  bool send(const nlohmann::json& request) { return conn_->writeMessage(request.dump(), 5000ms).has_value(); }

  // The data of the next update of the type, or empty when none came in time.
  std::string next(const std::string& type, std::chrono::seconds within = 30s) {
    const auto deadline = Clock::now() + within;
    std::unique_lock lock(mutex_);
    for (;;) {
      while (!updates_.empty()) {
        nlohmann::json update = std::move(updates_.front());
        updates_.pop_front();
        if (update.is_object() && update.value("updateType", "") == type) return update.value("data", "");
      }
      if (closed_ || !arrived_.wait_until(lock, deadline, [this] { return !updates_.empty() || closed_; })) {
        return "";
      }
    }
  }

  // Asks for a full state report and returns the data of each wanted type,
  // in whatever order the report sends them.
  std::map<std::string, std::string> report(const std::vector<std::string>& types,
                                            std::chrono::seconds within = 30s) {
    std::map<std::string, std::string> found;
    if (!send({{"action", "vpn.requestCurrentState"}})) return found;
    const auto deadline = Clock::now() + within;
    std::unique_lock lock(mutex_);
    while (found.size() < types.size()) {
      if (updates_.empty() &&
          !arrived_.wait_until(lock, deadline, [this] { return !updates_.empty() || closed_; })) {
        break;
      }
      if (updates_.empty()) break;
      const nlohmann::json update = std::move(updates_.front());
      updates_.pop_front();
      if (!update.is_object()) continue;
      const std::string type = update.value("updateType", "");
      if (std::find(types.begin(), types.end(), type) != types.end()) found[type] = update.value("data", "");
    }
    return found;
  }

  // Reads states until `wanted` or another final state; returns the last one read.
  std::string stateUntil(const std::string& wanted, std::chrono::seconds within = 60s) {
    const auto deadline = Clock::now() + within;
    std::string state;
    while (Clock::now() < deadline) {
      state = next("currentState", std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()) + 1s);
      if (state.empty() || state == wanted) return state;
    }
    return state;
  }

 private:
  std::shared_ptr<ipc::Conn> conn_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<nlohmann::json> updates_;
  bool closed_ = false;
};

class LabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: builds the lab's network namespaces";
    char pattern[] = "/tmp/hx-lab-e2e.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    lab_dir_ = scratch_ + "/lab";
    lab_env_ = "HX_LAB_DIR=" + lab_dir_ + " HX_LAB_BIN=" + HX_BIN_DIR + " ";
    // A lab left by a crashed run would make up a no-op.
    lab("down");
    ASSERT_EQ(lab("up"), 0) << "lab.sh up failed";
    lab_up_ = true;
    std::filesystem::create_directories(scratch_ + "/ProgramData");
    std::ofstream(resolvConf()) << kOriginalResolvConf;
    startWardend();
  }

  void TearDown() override {
    client_.reset();
    stopWardend();
    expectNoPrivateKeyInLogs();
    if (lab_up_) lab("down");
    if (!scratch_.empty()) std::filesystem::remove_all(scratch_);
  }

  int lab(const std::string& verb) {
    return std::system((lab_env_ + "bash " + HX_LAB_SCRIPT + " " + verb + " >>" + scratch_ + "/lab.out 2>&1").c_str());
  }

  std::string resolvConf() const { return scratch_ + "/resolv.conf"; }
  std::string pipePath() const { return scratch_ + "/supervisor.sock"; }
  // Each start of the service writes its console output to a file of its own.
  std::string wardendLog() const { return scratch_ + "/wardend-" + std::to_string(wardend_runs_) + ".out"; }

  // The lab client's private key appears in no log of the service or of Nebula.
  void expectNoPrivateKeyInLogs() {
    const std::string key = readFile(lab_dir_ + "/pki/lab-client.key");
    std::istringstream lines(key);
    std::string secret;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.find("-----") == std::string::npos) secret = line;
    }
    if (secret.empty()) return;
    std::vector<std::string> logs;
    for (int run = 1; run <= wardend_runs_; ++run) logs.push_back(scratch_ + "/wardend-" + std::to_string(run) + ".out");
    const std::string logDir = scratch_ + "/ProgramData/Korvane/Vantri/logs";
    if (std::filesystem::exists(logDir)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(logDir)) {
        if (entry.is_regular_file()) logs.push_back(entry.path());
      }
    }
    EXPECT_GT(logs.size(), 1u) << "the service's own log files are missing";
    for (const auto& log : logs) EXPECT_EQ(readFile(log).find(secret), std::string::npos) << log;
  }

  void startWardend() {
    ++wardend_runs_;
    const std::string out = wardendLog();
    const std::string programData = "PROGRAMDATA=" + scratch_ + "/ProgramData";
    const std::string pipe = "VANTRI_SUPERVISOR_PIPE=" + pipePath();
    const std::string resolv = "VANTRI_RESOLV_CONF=" + resolvConf();
    const std::string wardend = std::string(HX_BIN_DIR) + "/wardend";
    wardend_ = fork();
    ASSERT_GE(wardend_, 0);
    if (wardend_ == 0) {
      std::FILE* log = std::freopen(out.c_str(), "w", stdout);
      if (log == nullptr || dup2(fileno(stdout), STDERR_FILENO) < 0) _exit(127);
      execlp("ip", "ip", "netns", "exec", "hx-client", "env", programData.c_str(), pipe.c_str(), resolv.c_str(),
             "VANTRI_CONSOLE_USER=lab-tester", "VANTRI_DNS_BACKEND=resolvconf", wardend.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    // Ready once the start-up reconcile has settled on the lab's LAN or
    // begun to apply a saved connect.
    const auto settled = [this] {
      const std::string log = readFile(wardendLog());
      return log.find("saved request action is") != std::string::npos ||
             log.find("applying saved vpn.connect request") != std::string::npos;
    };
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline && !settled()) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(settled()) << readFile(wardendLog());
    auto conn = ipc::Dial(pipePath(), 5000ms);
    ASSERT_TRUE(conn.has_value()) << conn.error().message();
    client_ = std::make_unique<LabClient>(*conn);
  }

  void stopWardend() {
    if (wardend_ <= 0) return;
    kill(wardend_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(wardend_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
    if (waitpid(wardend_, &status, WNOHANG) == 0) {
      kill(wardend_, SIGKILL);
      waitpid(wardend_, &status, 0);
    }
    wardend_ = -1;
  }

  // The configuration the client would generate for the lab network.
  std::string nebulaConfig(bool exitNode) const {
    const auto indent = [](const std::string& pem) {
      std::string out;
      std::istringstream lines(pem);
      for (std::string line; std::getline(lines, line);) out += "    " + line + "\n";
      return out;
    };
    const std::string pki = lab_dir_ + "/pki/";
    std::string yaml = "pki:\n  ca: |\n" + indent(readFile(pki + "ca.crt")) + "  cert: |\n" +
                       indent(readFile(pki + "lab-client.crt")) + "  key: |\n" +
                       indent(readFile(pki + "lab-client.key")) +
                       "static_host_map:\n  '10.42.0.1': ['203.0.113.10:4242']\n"
                       "firewall:\n  outbound:\n    - port: any\n      proto: any\n      host: any\n"
                       "  inbound:\n    - port: any\n      proto: any\n      host: any\n"
                       "lighthouse:\n  am_lighthouse: false\n  interval: 60\n  hosts:\n    - '10.42.0.1'\n"
                       "listen:\n  host: '[::]'\n  port: 0\n  read_buffer: 10485760\n  write_buffer: 10485760\n"
                       "logging:\n  format: text\n  level: info\n"
                       "punchy:\n  punch: true\n"
                       "cipher: aes\n"
                       "tun:\n  dev: halcyra0\n";
    if (exitNode) {
      yaml += "  unsafe_routes:\n"
              "    - route: 0.0.0.0/1\n      via: 10.42.0.20\n      install: true\n"
              "    - route: 128.0.0.0/1\n      via: 10.42.0.20\n      install: true\n";
    }
    return yaml;
  }

  nlohmann::json connectRequest(bool exitNode, const std::vector<std::string>& splitTunnel) const {
    nlohmann::json request{{"action", "vpn.connect"},
                           {"config", nebulaConfig(exitNode)},
                           {"dnsServers", {{{"nebula_ip", kLighthouseOverlay}, {"name", "lab-lighthouse"}}}},
                           {"splitTunnelCidrs", splitTunnel}};
    if (exitNode) request["exitNode"] = {{"public_ip", kExitPublic}, {"nebula_ip", kExitOverlay}, {"name", "lab-exit"}};
    return request;
  }

  // Connects and waits for "connected"; fails the test otherwise.
  void connect(bool exitNode, const std::vector<std::string>& splitTunnel) {
    ASSERT_TRUE(client_->send(connectRequest(exitNode, splitTunnel)));
    ASSERT_EQ(client_->next("currentState"), "connecting");
    ASSERT_EQ(client_->stateUntil("connected"), "connected") << readFile(wardendLog());
  }

  // Asks for a report and reads states until `wanted` shows up.
  std::string waitForState(const std::string& wanted, std::chrono::seconds within = 60s) {
    if (!client_->send({{"action", "vpn.requestCurrentState"}})) return "";
    return client_->stateUntil(wanted, within);
  }

  // Stops one of the lab's own Nebula hosts ("lighthouse" or "exit").
  void stopLabNebula(const std::string& name) {
    const pid_t pid = std::atoi(readFile(lab_dir_ + "/" + name + ".pid").c_str());
    ASSERT_GT(pid, 0);
    kill(pid, SIGTERM);
    for (int i = 0; i < 50 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_NE(kill(pid, 0), 0) << name << " did not stop";
  }
  void startLabNebula(const std::string& ns, const std::string& name) {
    const std::string command = "ip netns exec " + ns + " " + lab_dir_ + "/lab-nebula -config " + lab_dir_ + "/" + name +
                                ".yml >>" + lab_dir_ + "/" + name + ".log 2>&1 & echo $! >" + lab_dir_ + "/" + name +
                                ".pid";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // One packet to each lab peer at the same moment, so that their handshakes
  // (when the tunnels are gone) start and end together.
  void pingBothPeers() {
    (void)inClient("sh -c 'ping -c 1 -W 1 10.42.0.1 >/dev/null & ping -c 1 -W 1 10.42.0.20 >/dev/null; wait'");
  }

  std::string routes() { return capture("ip -n hx-client -4 route show"); }
  std::string ipv6Disabled() { return inClient("cat /proc/sys/net/ipv6/conf/lan0/disable_ipv6"); }

  // What the web host says it sees when the client asks it (bounded by timeout).
  std::string webSeen() {
    const std::string body = inClient(
        "timeout 10 bash -c 'exec 3<>/dev/tcp/198.51.100.80/80; printf \"GET / HTTP/1.0\\r\\n\\r\\n\" >&3; cat <&3'");
    const auto start = body.find("\r\n\r\n");
    if (start == std::string::npos) return "";
    std::string seen = body.substr(start + 4);
    while (!seen.empty() && seen.back() == '\n') seen.pop_back();
    return seen;
  }

  // Nebula processes inside the client's namespace.
  std::string nebulaInClient() {
    std::string found;
    std::istringstream pids(capture("ip netns pids hx-client"));
    for (std::string pid; pids >> pid;) {
      std::string comm = readFile("/proc/" + pid + "/comm");
      if (comm == "nebula\n") found += pid + " ";
    }
    return found;
  }

  std::string scratch_;
  std::string lab_dir_;
  std::string lab_env_;
  bool lab_up_ = false;
  int wardend_runs_ = 0;
  pid_t wardend_ = -1;
  std::unique_ptr<LabClient> client_;
};

TEST_F(LabTest, ConnectThroughTheLighthouseAndDisconnectPutsTheMachineBack) {
  const std::string routesBefore = routes();
  const std::string ipv6Before = ipv6Disabled();
  ASSERT_EQ(ipv6Before, "0\n");

  connect(true, {});
  if (HasFatalFailure()) return;
  auto report = client_->report({"currentState", "ipAddress", "nebulaStartMsSinceEpoch"});
  EXPECT_EQ(report["currentState"], "connected");
  EXPECT_EQ(report["ipAddress"], kClientTunnelAddress);
  EXPECT_GT(std::atoll(report["nebulaStartMsSinceEpoch"].c_str()), 0) << report["nebulaStartMsSinceEpoch"];

  const std::string table = routes();
  EXPECT_NE(table.find("203.0.113.10 via 192.0.2.1 dev lan0"), std::string::npos) << table;
  EXPECT_NE(table.find("203.0.113.20 via 192.0.2.1 dev lan0"), std::string::npos) << table;
  EXPECT_EQ(ipv6Disabled(), "1\n");
  EXPECT_NE(readFile(resolvConf()).find("nameserver 10.42.0.1"), std::string::npos) << readFile(resolvConf());
  const std::string ping = inClient("ping -c 3 -i 0.2 -W 2 -w 10 10.42.0.1");
  EXPECT_NE(ping.find(" 0% packet loss"), std::string::npos) << ping;
  // The lighthouse names the overlay's hosts by their certificate names.
  EXPECT_EQ(resolveInClient(kLighthouseOverlay, "lab-client"), "10.42.0.17");

  ASSERT_TRUE(client_->send({{"action", "vpn.disconnect"}}));
  EXPECT_EQ(client_->next("currentState"), "disconnecting");
  EXPECT_EQ(client_->next("currentState"), "not connected");
  EXPECT_EQ(routes(), routesBefore);
  EXPECT_EQ(ipv6Disabled(), ipv6Before);
  EXPECT_EQ(readFile(resolvConf()), kOriginalResolvConf);
  EXPECT_EQ(nebulaInClient(), "");
  EXPECT_EQ(inClient("ip -4 addr show dev halcyra0 2>/dev/null"), "");
}

TEST_F(LabTest, WebHostSeesTheExitNodeUnlessItsRangeIsSplitTunnelled) {
  struct Row {
    std::string name;
    std::vector<std::string> split_tunnel;
    std::string seen;
  };
  const Row rows[] = {
      {"full tunnel", {}, kExitPublic},
      {"web range split-tunnelled", {"198.51.100.0/24"}, kClientLan},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    connect(true, row.split_tunnel);
    if (HasFatalFailure()) return;
    EXPECT_EQ(webSeen(), row.seen);
    ASSERT_TRUE(client_->send({{"action", "vpn.disconnect"}}));
    ASSERT_EQ(client_->stateUntil("not connected"), "not connected");
  }
}

TEST_F(LabTest, TrustedRouterDropsTheTunnelAndClearingTheListBringsItBack) {
  const std::string routesBefore = routes();
  connect(true, {});
  if (HasFatalFailure()) return;

  // The service compares MACs without regard to case.
  ASSERT_TRUE(client_->send({{"action", "trustedNetworks.set"},
                             {"trustedNetworks", {{{"name", "Lab office"}, {"gatewayMacs", {"02:00:5E:00:00:01"}}}}}}));
  ASSERT_EQ(client_->stateUntil("trusted network"), "trusted network") << readFile(wardendLog());
  EXPECT_EQ(nebulaInClient(), "");
  EXPECT_EQ(routes(), routesBefore);
  EXPECT_EQ(readFile(resolvConf()), kOriginalResolvConf);
  EXPECT_EQ(ipv6Disabled(), "0\n");

  ASSERT_TRUE(client_->send({{"action", "trustedNetworks.set"}, {"trustedNetworks", nlohmann::json::array()}}));
  ASSERT_EQ(client_->stateUntil("connected"), "connected") << readFile(wardendLog());
  EXPECT_NE(nebulaInClient(), "");
  EXPECT_NE(readFile(resolvConf()).find("nameserver 10.42.0.1"), std::string::npos);
}

TEST_F(LabTest, PeersThatStopAnsweringMakeTheTunnelUnavailableUntilTheyAreBack) {
  connect(true, {});
  if (HasFatalFailure()) return;
  ASSERT_EQ(webSeen(), kExitPublic) << "the exit node is a peer of the tunnel";

  stopLabNebula("lighthouse");
  stopLabNebula("exit");
  if (HasFatalFailure()) return;
  // Nebula drops a silent tunnel after about 15 s and then gives up its new
  // handshakes: a packet every 20 s leaves room for each round to finish.
  std::string state;
  for (int round = 0; round < 8 && state != "tunnel unavailable"; ++round) {
    pingBothPeers();
    state = client_->stateUntil("tunnel unavailable", 20s);
  }
  ASSERT_EQ(state, "tunnel unavailable") << readFile(wardendLog());

  startLabNebula("hx-lighthouse", "lighthouse");
  startLabNebula("hx-exit", "exit");
  for (int round = 0; round < 6 && state != "connected"; ++round) {
    pingBothPeers();
    state = client_->stateUntil("connected", 10s);
  }
  EXPECT_EQ(state, "connected") << readFile(wardendLog());
}

TEST_F(LabTest, RestartAfterAKillCleansUpAndReconnectsFromTheSavedRequest) {
  const std::string routesBefore = routes();
  connect(true, {});
  if (HasFatalFailure()) return;
  const std::string oldNebula = nebulaInClient();
  ASSERT_NE(oldNebula, "");

  client_.reset();
  kill(wardend_, SIGKILL);
  waitpid(wardend_, nullptr, 0);
  wardend_ = -1;
  // What the crash leaves: Nebula still running, DNS still taken over.
  ASSERT_EQ(nebulaInClient(), oldNebula);
  ASSERT_NE(readFile(resolvConf()).find("nameserver 10.42.0.1"), std::string::npos);

  startWardend();
  if (HasFatalFailure()) return;
  ASSERT_EQ(waitForState("connected"), "connected") << readFile(wardendLog());
  const std::string log = readFile(wardendLog());
  const std::string oldPid = oldNebula.substr(0, oldNebula.find(' '));
  EXPECT_NE(log.find("Killed existing nebula process (pid " + oldPid + ")"), std::string::npos) << log;
  EXPECT_NE(log.find("supervisor: startup rescue restored DNS on \"lan0\""), std::string::npos) << log;
  EXPECT_NE(log.find("supervisor: removed route 203.0.113.10/32 via 192.0.2.1 on \"lan0\" left by an earlier run"),
            std::string::npos)
      << log;
  const std::string nebula = nebulaInClient();
  EXPECT_NE(nebula, "");
  EXPECT_EQ(nebula.find(oldPid + " "), std::string::npos);
  const std::string table = routes();
  EXPECT_NE(table.find("203.0.113.10 via 192.0.2.1 dev lan0"), std::string::npos) << table;
  EXPECT_NE(readFile(resolvConf()).find("nameserver 10.42.0.1"), std::string::npos);

  ASSERT_TRUE(client_->send({{"action", "vpn.disconnect"}}));
  ASSERT_EQ(client_->stateUntil("not connected"), "not connected");
  EXPECT_EQ(routes(), routesBefore);
  EXPECT_EQ(readFile(resolvConf()), kOriginalResolvConf);
}

TEST_F(LabTest, MovingToASecondUplinkRestoresDnsOnTheOldOneAndReconnects) {
  // A second uplink from the client to the router, not yet the default.
  const char* setup[] = {
      "ip link add lan1 netns hx-client type veth peer name lan1 netns hx-router",
      "ip -n hx-router link set lan1 address 02:00:5e:00:00:02",
      "ip -n hx-router addr add 198.51.100.129/25 dev lan1",
      "ip -n hx-router link set lan1 up",
      "ip -n hx-client addr add 198.51.100.130/25 dev lan1",
      "ip -n hx-client link set lan1 up",
      "ip -n hx-client neigh replace 198.51.100.129 lladdr 02:00:5e:00:00:02 dev lan1 nud permanent",
  };
  for (const char* command : setup) ASSERT_EQ(std::system(command), 0) << command;
  connect(true, {});
  if (HasFatalFailure()) return;

  // The primary link goes away and the second uplink takes the default route.
  ASSERT_EQ(std::system("ip -n hx-client link set lan0 down && "
                        "ip -n hx-client route add default via 198.51.100.129 dev lan1"),
            0);
  const auto deadline = Clock::now() + 60s;
  const auto logged = [this](const std::string& line) { return readFile(wardendLog()).find(line) != std::string::npos; };
  const std::string restoredOld = "supervisor: restored previous DNS state on \"lan0\"";
  const std::string capturedNew = "supervisor: captured previous DNS state for \"lan1\"";
  while (Clock::now() < deadline && !(logged(restoredOld) && logged(capturedNew))) std::this_thread::sleep_for(200ms);
  const std::string log = readFile(wardendLog());
  EXPECT_NE(log.find(restoredOld), std::string::npos) << log;
  EXPECT_NE(log.find("cause=primary-change"), std::string::npos) << log;
  ASSERT_EQ(waitForState("connected"), "connected") << log;
  const std::string table = routes();
  EXPECT_NE(table.find("203.0.113.10 via 198.51.100.129 dev lan1"), std::string::npos) << table;
  EXPECT_NE(readFile(resolvConf()).find("nameserver 10.42.0.1"), std::string::npos);
  EXPECT_EQ(inClient("cat /proc/sys/net/ipv6/conf/lan1/disable_ipv6"), "1\n");
  EXPECT_EQ(ipv6Disabled(), "0\n") << "IPv6 is given back to the old uplink";
  const std::string ping = inClient("ping -c 3 -i 0.2 -W 2 -w 10 10.42.0.1");
  EXPECT_NE(ping.find(" 0% packet loss"), std::string::npos) << ping;
}

}  // namespace
