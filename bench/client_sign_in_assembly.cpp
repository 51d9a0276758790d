// The client's services against the lab: a whole sign-in (browser opened to
// credentials stored), a first network assembly (key pair, certificate,
// configuration), a repeat assembly with the stored certificate, and one
// generateYamlConfig.
//   client_sign_in_assembly [rounds]   (default 20; needs root)
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "client/services/nebula_config/nebula_config_generator.h"
#include "bench/lab_bench.h"
#include "lab/tests/client_lab.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::median;

// Runs the work once on the calling thread and returns the elapsed milliseconds with their
// fraction, so 1.5 ms comes back as 1.5. Whatever the work returns is dropped; callers pass
// results out through captured references.
double timeMs(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int run(int rounds) {
  lab::LabWorld world(HX_BIN_DIR, HX_LAB_SCRIPT);
  if (!bench::startLab(world, "client")) return 1;
  lab::ClientLab client(world, HX_BIN_DIR);
  std::vector<double> signIns, firstAssemblies, repeatAssemblies, generations;
  // This sign-in is not timed. If it fails, the loop below is skipped and the error branch after
  // it ends the run.
  bool signedIn = client.signIn();
  for (int round = 0; round < rounds && signedIn; ++round) {
    signIns.push_back(timeMs([&] { lab::await(client.auth().login()); }));
    // A failed login has already added its time, but the loop then stops and run returns before
    // any median is printed.
    signedIn = app::isAuthorized(client.auth().authState());
  }
  if (!signedIn) {
    std::fprintf(stderr, "client: sign-in failed\n");
    return 1;
  }
  const auto network = client.firstNetwork();
  if (network == nullptr) {
    std::fprintf(stderr, "client: the lab grants no network\n");
    return 1;
  }
  // The order matters: forgetting the certificate, outside the timing, makes the first assembly
  // request a new one, and the second then finds it stored.
  for (int round = 0; round < rounds; ++round) {
    // Without a stored certificate a new one is requested and signed.
    client.forgetCertificate(network);
    firstAssemblies.push_back(timeMs([&] { client.assemble(network); }));
    repeatAssemblies.push_back(timeMs([&] { client.assemble(network); }));
  }
  // Calling front() on an empty list is undefined, so a network without exit nodes passes nullopt.
  const auto exitNode = network->exitNodes.empty() ? std::nullopt : std::optional(network->exitNodes.front());
  std::size_t bytes = 0;
  for (int round = 0; round < 1000; ++round) {
    generations.push_back(
        timeMs([&] { bytes = app::NebulaConfigGenerator::generateYamlConfig(*network, exitNode).size(); }));
  }
  std::printf("client services against the lab, %d rounds\n", rounds);
  std::printf("  sign-in (browser opened -> credentials stored): median %.1f ms\n", median(signIns));
  std::printf("  first network assembly (key pair, certificate, configuration): median %.1f ms\n",
              median(firstAssemblies));
  std::printf("  repeat assembly with the stored certificate: median %.1f ms\n", median(repeatAssemblies));
  std::printf("  generateYamlConfig (%zu bytes): median %.1f us over 1000\n", bytes, median(generations) * 1000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "client: needs root to build the lab's network namespaces\n");
    return 1;
  }
  QCoreApplication app(argc, argv);
  // atoi gives 0 for text that is not a number, and max lifts that and negative values to 1, so
  // the sign-in and assembly loops yield at least one sample.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  return run(rounds);
}
