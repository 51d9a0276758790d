// Figures of the diagnostics tool: bundle encryption against OpenSSL's own
// AES-256-GCM speed on this machine, RedactText throughput on a large log,
// and the wall time of a whole collection against its slowest collector.
// Every probe and ping target is loopback.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/format.h"
#include "diagnostics/bundle/zip_writer.h"
#include "diagnostics/bundlecrypto/encrypt.h"
#include "diagnostics/bundlecrypto/keys.h"
#include "diagnostics/collectors/default_collectors.h"
#include "diagnostics/diagnostics/collect.h"
#include "diagnostics/redaction/redact_text.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// OpenSSL's figure at the bundle's chunk size, in bytes per second; 0 when
// the tool is missing or its output is not understood.
double opensslSpeed(const std::string& command) {
  // The command goes through a shell with its error output discarded. If the tool is missing, the
  // pipe opens but delivers no text, no line matches below, and the result is 0.
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return 0;
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) output.append(buffer, n);
  ::pclose(pipe);
  // Machine-readable form: "+F:<n>:<name>:<bytes per second at each size>".
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("+F:")) continue;
    auto last = line.rfind(':');
    // Takes the field after the last colon: "+F:0:AES-256-GCM:5000000000.00" gives 5e9. The caller
    // asks for one block size, so the last figure is the one wanted.
    return std::stod(line.substr(last + 1));
  }
  return 0;
}

// Accepts and drops everything written to it.
class NullBuffer final : public std::streambuf {
 protected:
  // Returning n reports the whole block as taken; a smaller count would make the ostream set its
  // bad bit and fail the write.
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  // There is no put area, so single characters arrive here. not_eof turns an end-of-file argument
  // into another value, because returning end-of-file would signal a failed write.
  int overflow(int c) override { return traits_type::not_eof(c); }
};

void benchEncryption(const fs::path& dir) {
  // 256 shifted left by 20 is 268,435,456 bytes. The speeds below divide this constant, not the
  // file's real size, by the time taken, so the file must have exactly this length.
  constexpr std::size_t kSize = 256u << 20;
  const fs::path plainPath = dir / "plain.zip";
  {
    // The fixed seed makes the input the same in every run. The enclosing braces close the output
    // stream, which flushes it before the file is opened for reading.
    std::mt19937_64 gen(1);
    std::vector<std::uint64_t> block(1 << 16);
    std::ofstream out(plainPath, std::ios::binary);
    // A block is 65,536 values of 8 bytes, 524,288 bytes, so 512 passes reach kSize exactly. A
    // block size that does not divide kSize would overshoot it.
    for (std::size_t written = 0; written < kSize; written += block.size() * 8) {
      for (auto& v : block) v = gen();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  // Generated before the clock starts, so the cost of a 4096-bit key stays out of the figures.
  // Both encryption runs use this key.
  auto key = diag::bundlecrypto::GenerateKeyPair(4096);
  if (!key) {
    std::cout << "encryption: key generation failed: " << key.error().message() << "\n";
    return;
  }
  std::ifstream in(plainPath, std::ios::binary);
  std::ofstream out(dir / "bundle.vtdiag", std::ios::binary);
  const auto start = Clock::now();
  auto done = diag::bundlecrypto::Encrypt(in, out, diag::bundlecrypto::publicHalf(*key));
  // Closed before the clock is read, so that writing out the stream's remaining buffer counts as
  // part of the file-to-file time.
  out.close();
  const double took = seconds(Clock::now() - start);
  if (!done) {
    std::cout << "encryption: failed: " << done.error().message() << "\n";
    return;
  }
  // Bytes per second, the unit opensslSpeed returns, so the two divide directly. A run of 0.5 s
  // gives about 537 MB/s after the division by 1e6.
  const double ours = static_cast<double>(kSize) / took;
  const std::string command = "openssl speed -mr -seconds 3 -bytes 65536 -evp aes-256-gcm";
  // Runs after the timed encryption has ended, so the two do not compete for the processor. The
  // call blocks until openssl has finished measuring.
  const double theirs = opensslSpeed(command);
  std::cout << common::sprintf("encryption of a 256 MiB zip (file to file): %s s, %s MB/s\n",
                               std::to_string(took), std::to_string(ours / 1e6));
  if (theirs > 0) {
    std::cout << common::sprintf("%s: %s MB/s\n", command, std::to_string(theirs / 1e6));
    std::cout << common::sprintf("ratio ours/openssl: %s (target >= 0.5)\n", std::to_string(ours / theirs));
  } else {
    std::cout << "openssl speed: no figure (is the openssl program installed?)\n";
  }
  // The same work without the file system: input from memory, output dropped.
  std::string plain(kSize, '\0');
  {
    std::ifstream again(plainPath, std::ios::binary);
    again.read(plain.data(), static_cast<std::streamsize>(plain.size()));
  }
  // The string is moved because it holds 256 MiB. Its size must not be read afterwards, which is
  // why the speed below is computed from kSize.
  std::istringstream memoryIn(std::move(plain));
  NullBuffer nullBuffer;
  std::ostream nullOut(&nullBuffer);
  const auto memoryStart = Clock::now();
  auto memoryDone = diag::bundlecrypto::Encrypt(memoryIn, nullOut, diag::bundlecrypto::publicHalf(*key));
  const double memoryTook = seconds(Clock::now() - memoryStart);
  // The line needs OpenSSL's figure as a divisor, so without one the result of this second run is
  // not printed.
  if (memoryDone && theirs > 0) {
    std::cout << common::sprintf("encryption of the same 256 MiB, memory to nowhere: %s MB/s, ratio %s\n",
                                 std::to_string(static_cast<double>(kSize) / memoryTook / 1e6),
                                 std::to_string(static_cast<double>(kSize) / memoryTook / theirs));
  }
  // Frees the space of both large files before the next benchmarks. After an early return above
  // they stay until main removes the directory.
  fs::remove(plainPath);
  fs::remove(dir / "bundle.vtdiag");
}

// A service log of the usual kind: most lines carry no secret, some carry
// the words without a value, and a few hold a value or a key block.
std::string syntheticLog(std::size_t size, std::size_t secretEvery) {
  const std::vector<std::string> lines = {
      "2025-03-04T09:15:02.517+01:00 INFO  nebula: handshake with 203.0.113.10:4242 completed in 12ms\n",
      "2025-03-04T09:15:02.518+01:00 DEBUG routes: add 10.42.0.0/16 via 192.168.1.1 dev eth0 metric 5 proto 99\n",
      "2025-03-04T09:15:02.519+01:00 INFO  status: broadcast to 2 clients: state=connected address=10.42.0.7\n",
      "2025-03-04T09:15:02.520+01:00 INFO  session: token refreshed for the api client, expires in 3600s\n",
      "2025-03-04T09:15:02.521+01:00 INFO  dns: set servers [10.42.0.1] on interface eth0 (secret store unchanged)\n",
      "2025-03-04T09:15:02.522+01:00 WARN  network: primary gateway changed to 192.168.1.1 (02:00:00:00:00:01)\n",
  };
  std::string log;
  // The loop can pass size by one round of appended text at most, which is far below 4,096 bytes,
  // so the string does not reallocate while growing.
  log.reserve(size + 4096);
  for (std::size_t i = 0; log.size() < size; ++i) {
    log += lines[i % lines.size()];
    if (i % secretEvery == 0) log += "2025-03-04T09:15:02.523+01:00 DEBUG auth: token: eyJhbGciOiJSUzI1NiJ9.e30.sig\n";
    // With secretEvery 1000 a key block comes every 50,000 rounds, with 5 every 250. These are
    // multiples of secretEvery, so a block directly follows a token line, and round 0 writes both.
    if (i % (secretEvery * 50) == 0) {
      log += "-----BEGIN NEBULA X25519 PRIVATE KEY-----\nq83vAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n"
             "-----END NEBULA X25519 PRIVATE KEY-----\n";
    }
  }
  return log;
}

void benchRedaction() {
  struct Case {
    const char* name;
    std::size_t secretEvery;
  };
  for (const Case& c : {Case{"typical log, a secret every 1,000 lines", 1000}, Case{"dense log, a secret every 5 lines", 5}}) {
    // Built before the clock starts, so only the redaction is timed. The log ends slightly above
    // 100 MiB, and the shift by 20 in the report rounds that down to 100.
    const std::string log = syntheticLog(100u << 20, c.secretEvery);
    const auto start = Clock::now();
    std::string out = diag::redaction::RedactText(log);
    const double took = seconds(Clock::now() - start);
    std::cout << common::sprintf("RedactText on a %d MiB %s: %s s, %s MB/s (target >= 200)\n", log.size() >> 20,
                                 c.name, std::to_string(took), std::to_string(static_cast<double>(log.size()) / took / 1e6));
  }
}

// Measures each collector's own time around the real one.
class Timed final : public diag::collectors::Collector {
 public:
  // Takes ownership of the inner collector but only refers to the mutex and the list, which must
  // therefore outlive this object.
  Timed(std::unique_ptr<Collector> inner, std::mutex& mutex, std::vector<std::pair<std::string, double>>& times)
      : inner_(std::move(inner)), mutex_(mutex), times_(times) {}
  std::string Name() const override { return inner_->Name(); }
  // Passes the inner collector's status through unchanged and records a time for failures too. The
  // method is const, yet it can append because the list is held by reference.
  common::Status Collect(const diag::collectors::Context& ctx, diag::bundle::Writer& writer) const override {
    const auto start = Clock::now();
    auto done = inner_->Collect(ctx, writer);
    const double took = seconds(Clock::now() - start);
    // Locked after the time is taken, so waiting for another collector's entry is not counted. The
    // lock keeps appends from different threads apart.
    std::scoped_lock lock(mutex_);
    times_.emplace_back(inner_->Name(), took);
    return done;
  }

 private:
  std::unique_ptr<Collector> inner_;
  std::mutex& mutex_;
  std::vector<std::pair<std::string, double>>& times_;
};

void benchCollection(const fs::path& dir) {
  diag::collectors::Settings settings;
  settings.pingTargetA = "127.0.0.1";
  settings.pingTargetB = "127.0.0.2";
  settings.lookupName = "localhost";
  settings.webHost = "127.0.0.1";
  settings.webPort = "9";
  settings.connectTestHost = "127.0.0.1";
  settings.connectTestPort = "9";
  // The temporary stream is destroyed at the end of this statement, so the file is complete on
  // disk before a collector can read it.
  std::ofstream(dir / "resolv.conf") << "nameserver 127.0.0.1\n";
  settings.resolvConfFiles = {(dir / "resolv.conf").string()};

  // The mutex and the times are declared before the list so that they are destroyed after the
  // wrappers that refer to them.
  std::mutex mutex;
  std::vector<std::pair<std::string, double>> times;
  std::vector<std::unique_ptr<diag::collectors::Collector>> list;
  for (auto& c : diag::collectors::DefaultCollectors(false, settings)) {
    list.push_back(std::make_unique<Timed>(std::move(c), mutex, times));
  }
  auto writer = diag::bundle::NewZipWriter((dir / "collect.zip").string());
  if (!writer) {
    std::cout << "collection: " << writer.error().message() << "\n";
    return;
  }
  diag::NopProgress silent;
  diag::Summary summary;
  auto ctx = diag::collectors::Context::withTimeout(diag::collectors::Context::background(), std::chrono::seconds(60));
  const auto start = Clock::now();
  diag::runCollectors(ctx, list, **writer, silent, summary);
  // Taken before the writer is closed, so finishing the archive is not part of the wall time.
  const double wall = seconds(Clock::now() - start);
  (void)(*writer)->Close();
  // The comparison is strict, so the first of equal times is kept. A wall time of 2.2 s with a
  // slowest collector of 2.0 s gives 1.10, just at the target; collectors run one after another
  // would push the ratio towards their sum.
  std::pair<std::string, double> slowest{"", 0};
  for (const auto& t : times) {
    if (t.second > slowest.second) slowest = t;
  }
  std::cout << common::sprintf("whole collection (%d collectors, loopback targets): %s s; slowest collector %s: %s s;"
                               " wall/slowest = %s (target <= 1.10)\n",
                               list.size(), std::to_string(wall), slowest.first, std::to_string(slowest.second),
                               std::to_string(wall / slowest.second));
}

}  // namespace

int main() {
  // mkdtemp overwrites the X characters in place, so this must be a writable array, not a pointer
  // to a literal.
  char tmpl[] = "/tmp/diag-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = tmpl;
  benchEncryption(dir);
  benchRedaction();
  benchCollection(dir);
  // Also clears what the steps leave behind, such as collect.zip, resolv.conf and the files of an
  // encryption run that returned early.
  fs::remove_all(dir);
  return 0;
}
