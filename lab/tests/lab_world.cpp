/*
 * Builds and tears down the lab's network through a shell script, runs wardend inside the client
 * namespace and asks that namespace about its routes, processes, DNS and IPv6 block. Call up
 * before startWardend: up creates the scratch folder that holds the logs, the resolver file and
 * the service's data. startWardend forks the service, waits for its log to show that start-up has
 * settled, and then opens the client connection the tests talk through. down undoes all of this
 * and may be called more than once.
 */
#include "lab/tests/lab_world.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_support/command_output.h"

namespace lab {

// The prefix applies to the first command alone, so callers wrap anything with `&`, `;` or shell
// redirections of sockets in sh -c or bash -c.
std::string inClient(const std::string& command) {
  return test_support::commandOutput("ip netns exec hx-client " + command);
}

// Reads the nftables set as JSON and returns its link names sorted and joined by spaces, so {lan1,
// lan0} gives "lan0 lan1". A missing table prints nothing, the parse then yields a discarded value
// instead of throwing, and the result is empty, the same as for a set without elements.
std::string ipv6BlockedInClient() {
  const auto listed = nlohmann::json::parse(
      inClient("nft -j list set ip6 wardend_ipv6_block blocked_links 2>/dev/null"), nullptr, false);
  std::vector<std::string> links;
  if (listed.is_object()) {
    for (const auto& item : listed.value("nftables", nlohmann::json::array())) {
      if (!item.contains("set") || !item["set"].contains("elem")) continue;
      const auto& elements = item["set"]["elem"];
      // A lone element that is not in an array is wrapped in one, so that a single loop serves
      // both shapes.
      for (const auto& element : elements.is_array() ? elements : nlohmann::json::array({elements})) {
        links.push_back(element.is_string() ? element.get<std::string>() : element.dump());
      }
    }
  }
  std::sort(links.begin(), links.end());
  std::string joined;
  for (const auto& link : links) joined += (joined.empty() ? "" : " ") + link;
  return joined;
}

// The IPv4 address a DNS server in the client's namespace gives for a name,
// or empty. One question, a few tries, each bounded by a second.
std::string resolveInClient(const std::string& server, const std::string& name) {
  std::string answer;
  // setns changes the namespace of the calling thread, so the work is done on a short-lived thread
  // and the caller stays where it is. The join makes the captured references valid throughout.
  std::thread([&] {
    const int ns = open("/run/netns/hx-client", O_RDONLY | O_CLOEXEC);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) return;
    close(ns);
    // The length is given because the text contains zero bytes, at which a plain C string would
    // end.
    std::string query("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    std::istringstream labels(name);
    // DNS writes a name as labels, each led by its length: "lab-client" becomes a byte of 10 and
    // then ten letters.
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
      // A time-out returns -1 and fails the size check below, which leads to the next try. An
      // answer record with a compressed name adds 16 bytes: 2 for the name, 2 type, 2 class, 4
      // TTL, 2 length and 4 address. For "lab-client" the query has 28 bytes, so a usable reply
      // has at least 44.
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

std::string webHostSees() {
  const std::string body = inClient(
      "timeout 10 bash -c 'exec 3<>/dev/tcp/198.51.100.80/80; printf \"GET / HTTP/1.0\\r\\n\\r\\n\" >&3; cat <&3'");
  // The body starts after the blank line that ends the HTTP headers. Without that line, as when
  // the connection failed, the result is empty and matches no address.
  const auto start = body.find("\r\n\r\n");
  if (start == std::string::npos) return "";
  std::string seen = body.substr(start + 4);
  while (!seen.empty() && seen.back() == '\n') seen.pop_back();
  return seen;
}

LabWorld::LabWorld(std::string bin, std::string script) : bin_(std::move(bin)), script_(std::move(script)) {}

LabWorld::~LabWorld() { down(); }

int LabWorld::lab(const std::string& verb) const {
  // The script gets its folders through the environment, and its output goes to lab.out in the
  // scratch folder, so scratch_ must be set before any call.
  const std::string env = "HX_LAB_DIR=" + lab_dir_ + " HX_LAB_BIN=" + bin_ + " ";
  return std::system((env + "bash " + script_ + " " + verb + " >>" + scratch_ + "/lab.out 2>&1").c_str());
}

std::string LabWorld::up() {
  // mkdtemp writes the final name into this buffer, so it has to be a writable array.
  char pattern[] = "/tmp/hx-lab-e2e.XXXXXX";
  if (mkdtemp(pattern) == nullptr) return "mkdtemp failed";
  scratch_ = pattern;
  lab_dir_ = scratch_ + "/lab";
  // A lab left by a crashed run would make up a no-op.
  lab("down");
  if (lab("up") != 0) return "lab.sh up failed: " + readFile(scratch_ + "/lab.out");
  lab_up_ = true;
  std::filesystem::create_directories(scratch_ + "/ProgramData");
  // Puts known text in the resolver file wardend is given, so tests can check that a disconnect
  // restores exactly this.
  std::ofstream(resolvConf()) << kOriginalResolvConf;
  return "";
}

// The client and the service go before the network they use, and the scratch folder goes last
// because the script still logs into it. Cleared fields make a second call, such as the
// destructor's after TearDown, do nothing.
void LabWorld::down() {
  client_.reset();
  stopWardend();
  if (lab_up_) lab("down");
  lab_up_ = false;
  if (!scratch_.empty()) std::filesystem::remove_all(scratch_);
  scratch_.clear();
}

std::string LabWorld::wardendLog() const { return scratch_ + "/wardend-" + std::to_string(wardend_runs_) + ".out"; }

std::vector<std::string> LabWorld::logFiles() const {
  std::vector<std::string> logs;
  for (int run = 1; run <= wardend_runs_; ++run) logs.push_back(scratch_ + "/wardend-" + std::to_string(run) + ".out");
  const std::string logDir = scratch_ + "/ProgramData/Korvane/Vantri/logs";
  // The folder may not exist, for instance when the service never got as far as writing a log; the
  // console files are then the whole result.
  if (std::filesystem::exists(logDir)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(logDir)) {
      if (entry.is_regular_file()) logs.push_back(entry.path());
    }
  }
  return logs;
}

std::string LabWorld::addSecondUplink() const {
  const char* commands[] = {
      "ip link add lan1 netns hx-client type veth peer name lan1 netns hx-router",
      "ip -n hx-router link set lan1 address 02:00:5e:00:00:02",
      "ip -n hx-router addr add 198.51.100.129/25 dev lan1",
      "ip -n hx-router link set lan1 up",
      "ip -n hx-client addr add 198.51.100.130/25 dev lan1",
      "ip -n hx-client link set lan1 up",
      "ip -n hx-client neigh replace 198.51.100.129 lladdr 02:00:5e:00:00:02 dev lan1 nud permanent",
  };
  for (const char* command : commands) {
    if (std::system(command) != 0) return std::string("failed: ") + command;
  }
  return "";
}

std::string LabWorld::startWardend() {
  // Raised first, because wardendLog builds its file name from this number and each run needs a
  // file of its own.
  ++wardend_runs_;
  const std::string out = wardendLog();
  const std::string programData = "PROGRAMDATA=" + scratch_ + "/ProgramData";
  const std::string pipe = "VANTRI_SUPERVISOR_PIPE=" + pipePath();
  const std::string resolv = "VANTRI_RESOLV_CONF=" + resolvConf();
  const std::string wardend = bin_ + "/wardend";
  wardend_ = fork();
  if (wardend_ < 0) return "fork failed";
  if (wardend_ == 0) {
    std::FILE* log = std::freopen(out.c_str(), "w", stdout);
    // The child leaves with _exit, so it neither runs the test program's exit handlers nor flushes
    // output buffers copied by fork.
    if (log == nullptr || dup2(fileno(stdout), STDERR_FILENO) < 0) _exit(127);
    // ip and env each replace themselves with the next program, so wardend keeps the forked pid
    // and the signals sent to wardend_ reach it directly.
    execlp("ip", "ip", "netns", "exec", "hx-client", "env", programData.c_str(), pipe.c_str(), resolv.c_str(),
           "VANTRI_CONSOLE_USER=lab-tester", "VANTRI_DNS_BACKEND=resolvconf", wardend.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // Ready once the start-up reconcile has settled on the lab's LAN or begun
  // to apply a saved connect.
  const auto settled = [this] {
    const std::string log = readFile(wardendLog());
    return log.find("saved request action is") != std::string::npos ||
           log.find("applying saved vpn.connect request") != std::string::npos;
  };
  const auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline && !settled()) std::this_thread::sleep_for(100ms);
  // Checked again after the loop, so a service that settled just as the time ran out is still
  // accepted.
  if (!settled()) return "wardend did not settle: " + readFile(wardendLog());
  auto conn = wardend::ipc::Dial(pipePath(), 5000ms);
  if (!conn) return "dial: " + conn.error().message();
  client_ = std::make_unique<LabClient>(*conn);
  return "";
}

void LabWorld::stopWardend() {
  if (wardend_ <= 0) return;
  kill(wardend_, SIGTERM);
  int status = 0;
  // Waits up to 100 times 100 ms, about 10 seconds. Once the loop has reaped the child, the next
  // waitpid returns -1 and not 0, so SIGKILL is sent just to a process that is still running.
  for (int i = 0; i < 100 && waitpid(wardend_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
  if (waitpid(wardend_, &status, WNOHANG) == 0) {
    kill(wardend_, SIGKILL);
    waitpid(wardend_, &status, 0);
  }
  wardend_ = -1;
}

// Simulates a crash: SIGKILL gives the service no chance to clean up, and nothing here removes
// what it leaves in the namespace. Reaping the child and resetting the pid lets startWardend run
// again.
void LabWorld::killWardend() {
  client_.reset();
  if (wardend_ <= 0) return;
  kill(wardend_, SIGKILL);
  waitpid(wardend_, nullptr, 0);
  wardend_ = -1;
}

std::string LabWorld::nebulaConfig(bool exitNode, const std::string& extraLogging) const {
  const auto indent = [](const std::string& pem) {
    // Four spaces put each PEM line inside the YAML block opened by `|`, whose key stands at two.
    std::string out;
    std::istringstream lines(pem);
    for (std::string line; std::getline(lines, line);) out += "    " + line + "\n";
    return out;
  };
  const std::string pki = lab_dir_ + "/pki/";
  std::string yaml = "pki:\n  ca: |\n" + indent(readFile(pki + "ca.crt")) + "  cert: |\n" +
                     indent(readFile(pki + "lab-client.crt")) + "  key: |\n" + indent(readFile(pki + "lab-client.key")) +
                     "static_host_map:\n  '10.42.0.1': ['203.0.113.10:4242']\n"
                     "firewall:\n  outbound:\n    - port: any\n      proto: any\n      host: any\n"
                     "  inbound:\n    - port: any\n      proto: any\n      host: any\n"
                     "lighthouse:\n  am_lighthouse: false\n  interval: 60\n  hosts:\n    - '10.42.0.1'\n"
                     "listen:\n  host: '[::]'\n  port: 0\n  read_buffer: 10485760\n  write_buffer: 10485760\n"
                     "logging:\n  format: text\n  level: info\n" +
                     extraLogging +
                     "punchy:\n  punch: true\n"
                     "cipher: aes\n"
                     "tun:\n  dev: halcyra0\n";
  // These lines continue the `tun:` section, so that section must stay last in the text above. Two
  // /1 routes cover all of IPv4 and are more specific than the default route, which can therefore
  // stay in place.
  if (exitNode) {
    yaml += "  unsafe_routes:\n"
            "    - route: 0.0.0.0/1\n      via: 10.42.0.20\n      install: true\n"
            "    - route: 128.0.0.0/1\n      via: 10.42.0.20\n      install: true\n";
  }
  return yaml;
}

nlohmann::json LabWorld::connectRequest(bool exitNode, const std::vector<std::string>& splitTunnel,
                                        const std::string& extraLogging) const {
  // The extra braces around the DNS server make a list with one object in it. An empty
  // split-tunnel list is sent as an empty array, while the exit node's key is left out altogether
  // when none is wanted.
  nlohmann::json request{{"action", "vpn.connect"},
                         {"config", nebulaConfig(exitNode, extraLogging)},
                         {"dnsServers", {{{"nebula_ip", kLighthouseOverlay}, {"name", "lab-lighthouse"}}}},
                         {"splitTunnelCidrs", splitTunnel}};
  if (exitNode) request["exitNode"] = {{"public_ip", kExitPublic}, {"nebula_ip", kExitOverlay}, {"name", "lab-exit"}};
  return request;
}

std::string LabWorld::routes() const { return test_support::commandOutput("ip -n hx-client -4 route show"); }

std::string LabWorld::nebulaInClient() const {
  std::string found;
  std::istringstream pids(test_support::commandOutput("ip netns pids hx-client"));
  for (std::string pid; pids >> pid;) {
    // The kernel ends the name with a newline, so the comparison includes it. The match is exact,
    // and a process named lab-nebula, as the lab's own hosts are, does not count.
    if (readFile("/proc/" + pid + "/comm") == "nebula\n") found += pid + " ";
  }
  return found;
}

}  // namespace lab
