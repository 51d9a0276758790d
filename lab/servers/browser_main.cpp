// lab-browser [--ca FILE] URL — the BROWSER program of sign-in tests.
// Exit status 0 when the last answer is 2xx, 1 otherwise, 2 for usage.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>

#include "lab/servers/browser.h"

int main(int argc, char** argv) {
  CLI::App app{"Headless browser of the lab: GET a URL and follow its redirects."};
  std::string url;
  lab::BrowseSettings settings;
  if (const char* ca = std::getenv("HX_LAB_TLS_CA")) settings.ca_file = ca;
  app.add_option("--ca", settings.ca_file, "PEM of the lab TLS CA (default: $HX_LAB_TLS_CA)");
  app.add_option("--max-hops", settings.max_hops, "Redirects to follow at most")->check(CLI::Range(0, 50));
  app.add_option("url", url, "The address to open")->required();
  CLI11_PARSE(app, argc, argv);
  settings.trace = [](const std::string& line) { std::fprintf(stderr, "lab-browser: %s\n", line.c_str()); };
  const auto status = lab::browse(url, settings);
  if (!status) {
    std::fprintf(stderr, "lab-browser: %s\n", status.error().message().c_str());
    return 1;
  }
  return *status >= 200 && *status <= 299 ? 0 : 1;
}
