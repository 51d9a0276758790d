#include "lab/servers/test_support.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "lab/servers/run_program.h"
#include "lab/servers/tls_authority.h"

namespace lab::testing {
namespace {

ProgramResult runNebulaCert(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {HX_NEBULA_CERT};
  argv.insert(argv.end(), args.begin(), args.end());
  auto result = runProgram(argv, std::chrono::seconds(30));
  // No result means that the program did not start or ran out of time; a non-zero exit code means
  // that it ran and refused, and then its error output explains why.
  if (!result) throw std::runtime_error(result.error().message());
  if (result->exit_code != 0) throw std::runtime_error("nebula-cert " + args.front() + ": " + result->err);
  return *result;
}

void check(const common::Status& status) {
  if (!status) throw std::runtime_error(status.error().message());
}

}  // namespace

TlsFiles makeLoopbackTls(const std::string& folder) {
  check(ensureTlsAuthority(folder));
  // Signs with the CA files in the folder, so the authority must be there first.
  check(makeServerCertificate(folder, "loopback", {"127.0.0.1"}));
  return {folder + "/ca.pem", folder + "/loopback.pem", folder + "/loopback.key"};
}

NebulaCa makeNebulaCa(const std::string& folder) {
  const NebulaCa ca{folder + "/nebula-ca.crt", folder + "/nebula-ca.key"};
  runNebulaCert({"ca", "-name", "Test Lab CA", "-duration", "2h", "-out-crt", ca.crt, "-out-key", ca.key});
  return ca;
}

NebulaKeyPair nebulaKeyPair(const std::string& folder) {
  // Shared by the whole process, so several pairs in one folder get separate files: device1,
  // device2 and so on.
  static std::atomic<int> serial = 0;
  const std::string stem = folder + "/device" + std::to_string(++serial);
  runNebulaCert({"keygen", "-out-key", stem + ".key", "-out-pub", stem + ".pub"});
  return {readText(stem + ".key"), readText(stem + ".pub")};
}

nlohmann::json nebulaPrint(const std::string& folder, const std::string& pem) {
  const std::string path = folder + "/print.crt";
  // Each call overwrites print.crt, so calls for the same folder must not overlap.
  std::ofstream(path, std::ios::trunc) << pem;
  return nlohmann::json::parse(runNebulaCert({"print", "-json", "-path", path}).out);
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

RunningServer::RunningServer(const TlsFiles& tls, const std::function<void(httplib::Server&)>& attach)
    : server_(tls.cert.c_str(), tls.key.c_str()) {
  if (!server_.is_valid()) throw std::runtime_error("TLS server setup failed");
  attach(server_);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind on 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() does nothing before the loop runs, so wait for it (bounded).
  for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

RunningServer::~RunningServer() {
  // Ends listen_after_bind, without which the join would wait forever.
  server_.stop();
  thread_.join();
}

std::unique_ptr<httplib::SSLClient> loopbackClient(int port, const std::string& ca) {
  // Connects by the address that makeLoopbackTls puts into the certificate; verification would
  // refuse another name.
  auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
  client->set_ca_cert_path(ca.c_str());
  client->enable_server_certificate_verification(true);
  client->set_connection_timeout(std::chrono::seconds(5));
  client->set_read_timeout(std::chrono::seconds(10));
  return client;
}

}  // namespace lab::testing
