// lab-registration: the lab's registration API over HTTPS.
#include <CLI/CLI.hpp>
#include <httplib.h>

#include <cstdio>

#include "lab/servers/registration_server.h"

// Parses the options, loads the issuer's key, opens the TLS server, attaches the registration
// routes and then serves until the server stops. A failure after parsing writes one line to stderr
// and returns 1.
int main(int argc, char** argv) {
  CLI::App app{"Lab registration API: Nebula settings, node certificates signed by the lab CA."};
  std::string listen = "198.51.100.82";
  int port = 443;
  std::string tls_cert;
  std::string tls_key;
  std::string issuer_key;
  std::string issuer = "https://198.51.100.81/";
  std::string audience = "https://198.51.100.82";
  std::string nebula_cert = "nebula-cert";
  std::string ca_crt;
  std::string ca_key;
  bool lab_controls = false;
  app.add_option("--listen", listen, "Address to listen on")->capture_default_str();
  app.add_option("--port", port, "Port to listen on")->capture_default_str()->check(CLI::Range(1, 65535));
  // ExistingFile looks only at whether the path names a file. The content of the TLS files is
  // tested by is_valid below, and that of the issuer key by fromFile.
  app.add_option("--tls-cert", tls_cert, "Server certificate (PEM)")->required()->check(CLI::ExistingFile);
  app.add_option("--tls-key", tls_key, "Server key (PEM)")->required()->check(CLI::ExistingFile);
  app.add_option("--issuer-public-key", issuer_key, "The identity server's token signing key (PEM)")
      ->required()
      ->check(CLI::ExistingFile);
  app.add_option("--issuer", issuer, "Accepted iss of access tokens")->capture_default_str();
  app.add_option("--audience", audience, "Required aud of access tokens")->capture_default_str();
  app.add_option("--nebula-cert", nebula_cert, "The nebula-cert program")->capture_default_str();
  app.add_option("--ca-crt", ca_crt, "The lab Nebula CA certificate")->required()->check(CLI::ExistingFile);
  app.add_option("--ca-key", ca_key, "The lab Nebula CA key")->required()->check(CLI::ExistingFile);
  app.add_flag("--enable-lab-controls", lab_controls, "Lab-only test controls (POST <base>/lab/fail-next)");
  // This macro returns from main on a bad option and also on --help, so nothing below runs in
  // those cases.
  CLI11_PARSE(app, argc, argv);

  auto key = lab::PublicKey::fromFile(issuer_key);
  if (!key) {
    std::fprintf(stderr, "lab-registration: %s\n", key.error().message().c_str());
    return 1;
  }
  httplib::SSLServer server(tls_cert.c_str(), tls_key.c_str());
  // The constructor gives no result of its own; a certificate or key that did not load shows only
  // here.
  if (!server.is_valid()) {
    std::fprintf(stderr, "lab-registration: cannot load the TLS certificate or key\n");
    return 1;
  }
  // Declared before the registration server, which keeps a reference to it, so it is destroyed
  // after it.
  lab::NodeRegistry registry;
  lab::RegistrationServer registration(lab::TokenVerifier(*key, issuer, audience),
                                       lab::NebulaCertSigner(nebula_cert, ca_crt, ca_key), registry, lab_controls);
  registration.attach(server);
  // Written before the port is bound, so this line alone does not show that the server is
  // listening.
  std::fprintf(stderr, "lab-registration: https://%s:%d audience %s\n", listen.c_str(), port, audience.c_str());
  // Blocks while serving, which is why the routes are attached beforehand.
  if (!server.listen(listen, port)) {
    std::fprintf(stderr, "lab-registration: cannot listen on %s:%d\n", listen.c_str(), port);
    return 1;
  }
  return 0;
}
