// lab-tls --dir D --server NAME=ADDRESS[,ADDRESS…] … — the lab TLS CA and
// the servers' certificates (see tls_authority.h for the files).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <sstream>

#include "lab/servers/tls_authority.h"

int main(int argc, char** argv) {
  CLI::App app{"Makes the lab TLS CA and server certificates with IP address SANs."};
  std::string folder;
  std::vector<std::string> servers;
  app.add_option("--dir", folder, "Folder of the CA and certificates")->required()->check(CLI::ExistingDirectory);
  app.add_option("--server", servers, "NAME=ADDRESS[,ADDRESS...] of a server certificate (repeatable)");
  CLI11_PARSE(app, argc, argv);

  if (auto made = lab::ensureTlsAuthority(folder); !made) {
    std::fprintf(stderr, "lab-tls: %s\n", made.error().message().c_str());
    return 1;
  }
  for (const std::string& server : servers) {
    const auto equals = server.find('=');
    if (equals == std::string::npos || equals == 0) {
      std::fprintf(stderr, "lab-tls: --server wants NAME=ADDRESS[,ADDRESS...], not %s\n", server.c_str());
      return 2;
    }
    const std::string name = server.substr(0, equals);
    if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos) {
      std::fprintf(stderr, "lab-tls: server name %s: use [a-z0-9-]\n", name.c_str());
      return 2;
    }
    std::vector<std::string> addresses;
    std::istringstream list(server.substr(equals + 1));
    for (std::string address; std::getline(list, address, ',');) addresses.push_back(address);
    if (auto made = lab::makeServerCertificate(folder, name, addresses); !made) {
      std::fprintf(stderr, "lab-tls: %s\n", made.error().message().c_str());
      return 1;
    }
  }
  return 0;
}
