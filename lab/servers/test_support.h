// Shared pieces of the lab server tests: temporary folders, loopback TLS,
// a Nebula CA made with nebula-cert, and an HTTPS server on 127.0.0.1 run
// in a thread. Helpers throw std::runtime_error when the setup fails.
#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "test_support/temp_dir.h"

namespace lab::testing {

using test_support::TempDir;

struct TlsFiles {
  std::string ca;
  std::string cert;
  std::string key;
};

// A TLS CA in `folder` and a server certificate for 127.0.0.1.
TlsFiles makeLoopbackTls(const std::string& folder);

struct NebulaCa {
  std::string crt;
  std::string key;
};

NebulaCa makeNebulaCa(const std::string& folder);
struct NebulaKeyPair {
  std::string private_key;
  std::string public_key;
};

// A fresh key pair made by `nebula-cert keygen` in `folder`.
NebulaKeyPair nebulaKeyPair(const std::string& folder);
inline std::string nebulaPublicKey(const std::string& folder) { return nebulaKeyPair(folder).public_key; }
// `nebula-cert print -json` of a certificate text.
nlohmann::json nebulaPrint(const std::string& folder, const std::string& pem);
std::string readText(const std::string& path);

// An HTTPS server on 127.0.0.1 (any port) with the routes `attach` adds.
class RunningServer {
 public:
  RunningServer(const TlsFiles& tls, const std::function<void(httplib::Server&)>& attach);
  ~RunningServer();
  int port() const { return port_; }

 private:
  httplib::SSLServer server_;
  int port_ = -1;
  std::thread thread_;
};

// A client of a RunningServer that trusts `ca` and follows no redirects.
std::unique_ptr<httplib::SSLClient> loopbackClient(int port, const std::string& ca);

}  // namespace lab::testing
