// lab-identity: the lab's stand-in for the sign-in tenant, over HTTPS.
#include <CLI/CLI.hpp>
#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "lab/servers/identity_server.h"

namespace {

// Written beside and renamed into place, so a reader never sees half a key.
bool writePublicKey(const std::string& path, const std::string& pem) {
  // The same directory keeps both names on one file system, which an atomic rename needs.
  const std::string partial = path + ".partial";
  {
    // The inner scope closes the file before it is renamed.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << pem;
    // Output is buffered, so a failed write may show only at the flush. A failed open ends here
    // too, as the stream is then already in a failed state.
    if (!out.flush()) return false;
  }
  std::error_code error;
  // The error_code overload reports failure by value instead of throwing. An existing file at
  // `path` is replaced.
  std::filesystem::rename(partial, path, error);
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Lab identity server: authorization code flow with PKCE, refresh tokens, sign-out, JWKS."};
  lab::IdentitySettings settings;
  std::string listen = "198.51.100.81";
  int port = 443;
  std::string tls_cert;
  std::string tls_key;
  std::string public_key_out;
  // The lifetimes are parsed as plain counts of seconds, starting from the defaults in settings,
  // and are copied back once parsing has succeeded.
  long long token_lifetime = settings.token_lifetime.count();
  long long code_lifetime = settings.code_lifetime.count();
  app.add_option("--listen", listen, "Address to listen on")->capture_default_str();
  app.add_option("--port", port, "Port to listen on")->capture_default_str()->check(CLI::Range(1, 65535));
  // ExistingFile only checks that the path is a file; whether it holds a usable certificate shows
  // at is_valid() below.
  app.add_option("--tls-cert", tls_cert, "Server certificate (PEM)")->required()->check(CLI::ExistingFile);
  app.add_option("--tls-key", tls_key, "Server key (PEM)")->required()->check(CLI::ExistingFile);
  app.add_option("--public-key-out", public_key_out, "Where to write the token signing public key (PEM)")
      ->required();
  app.add_option("--issuer", settings.issuer, "The iss of issued tokens")->capture_default_str();
  app.add_option("--client-id", settings.client_id, "The one OAuth client")->capture_default_str();
  app.add_option("--audience", settings.audience, "The one API audience")->capture_default_str();
  app.add_option("--permission", settings.permissions, "Permissions of the lab user (repeatable)")
      ->capture_default_str();
  app.add_option("--token-lifetime-seconds", token_lifetime, "Lifetime of access and ID tokens")
      ->capture_default_str()
      ->check(CLI::Range(1LL, 86400LL));
  app.add_option("--code-lifetime-seconds", code_lifetime, "Lifetime of authorization codes")
      ->capture_default_str()
      ->check(CLI::Range(1LL, 600LL));
  app.add_flag("--enable-lab-controls", settings.lab_controls, "Lab-only test controls (POST /lab/revoke)");
  // On --help or a bad option this returns from main with CLI11's exit code, before a key is
  // generated or a file written.
  CLI11_PARSE(app, argc, argv);
  settings.token_lifetime = std::chrono::seconds(token_lifetime);
  settings.code_lifetime = std::chrono::seconds(code_lifetime);

  // The signing key lives in memory only: a restart simply invalidates old tokens.
  auto key = lab::SigningKey::generate();
  if (!key) {
    std::fprintf(stderr, "lab-identity: %s\n", key.error().message().c_str());
    return 1;
  }
  // Written before the port opens, so whoever gets an answer from this run can already find the
  // public key that matches it.
  if (!writePublicKey(public_key_out, key->publicPem())) {
    std::fprintf(stderr, "lab-identity: cannot write %s\n", public_key_out.c_str());
    return 1;
  }
  httplib::SSLServer server(tls_cert.c_str(), tls_key.c_str());
  if (!server.is_valid()) {
    std::fprintf(stderr, "lab-identity: cannot load the TLS certificate or key\n");
    return 1;
  }
  lab::IdentityServer identity(settings, *key);
  identity.attach(server);
  std::fprintf(stderr, "lab-identity: https://%s:%d issuer %s client %s\n", listen.c_str(), port,
               settings.issuer.c_str(), settings.client_id.c_str());
  // Blocks while the server runs, so the routes must be attached by now. A port that cannot be
  // bound gives false at once.
  if (!server.listen(listen, port)) {
    std::fprintf(stderr, "lab-identity: cannot listen on %s:%d\n", listen.c_str(), port);
    return 1;
  }
  return 0;
}
