// vantri-diagnostics-decrypt: makes the key pair bundles are encrypted to,
// and turns a .vtdiag bundle back into its zip. The plaintext appears under
// the output name only once every chunk has been verified.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/format.h"
#include "common/posix_file.h"
#include "common/unique_fd_linux.h"
#include "diagnostics/bundle/output_file.h"
#include "diagnostics/bundlecrypto/decrypt.h"
#include "diagnostics/bundlecrypto/keys.h"

namespace {

using namespace diag::bundlecrypto;

// Creates a new file with `mode`; an existing file is never overwritten.
common::Status writeNewFile(const std::string& path, std::string_view bytes, mode_t mode) {
  // O_EXCL makes the existence check and the creation one step and also refuses a symbolic link at
  // that name. The descriptor's owner closes it on the early returns below.
  common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) return common::failErrno(common::sprintf("create %s", path), errno);
  // The umask may have taken bits; the mode asked for is the mode wanted.
  if (::fchmod(fd.get(), mode) != 0) return common::failErrno(common::sprintf("chmod %s", path), errno);
  if (auto written = common::writeAll(fd.get(), bytes, common::sprintf("write %s", path)); !written) return written;
  // Released first so that the owner does not close the descriptor a second time. The result is
  // checked because some file systems report a failed write only at close.
  if (::close(fd.release()) != 0) return common::failErrno(common::sprintf("close %s", path), errno);
  return common::ok();
}

// Both PEM texts are made before either file is created, so a failure in generating or encoding
// the key leaves nothing on disk.
common::Status keygen(const std::string& privatePath, const std::string& publicPath, int bits) {
  auto key = GenerateKeyPair(bits);
  if (!key) return std::unexpected(key.error());
  auto privatePem = privateKeyPEM(*key);
  if (!privatePem) return std::unexpected(privatePem.error());
  auto publicPem = publicKeyPEM(publicHalf(*key));
  if (!publicPem) return std::unexpected(publicPem.error());
  if (auto written = writeNewFile(privatePath, *privatePem, 0600); !written) return written;
  // Without its public half the private key is of no use, and left in place it would make the next
  // run with the same paths fail as already existing. It was created by this call, so removing it
  // destroys no earlier key.
  if (auto written = writeNewFile(publicPath, *publicPem, 0644); !written) {
    std::filesystem::remove(privatePath);
    return written;
  }
  auto fingerprint = PublicKeyFingerprint(publicHalf(*key));
  if (!fingerprint) return std::unexpected(fingerprint.error());
  std::string hex;
  // Two digits per byte, zero-padded: 0x0a prints as "0a", and the 8 bytes give 16 digits.
  for (auto b : *fingerprint) hex += common::sprintf("%02x", b);
  std::cout << common::sprintf("private key: %s (mode 0600; keep it away from the repository)\n", privatePath)
            << common::sprintf("public key:  %s (fingerprint %s)\n", publicPath, hex);
  return common::ok();
}

// Reads the key and opens the bundle before creating any output, so a wrong path or a bad key
// leaves no file behind. The plaintext then goes to a temporary name, which is renamed only after
// decryption and close have both succeeded.
common::Status decrypt(const std::string& keyPath, const std::string& inPath, const std::string& outPath) {
  std::ifstream keyFile(keyPath, std::ios::binary);
  if (!keyFile) return common::failErrno(common::sprintf("open %s", keyPath), errno);
  std::ostringstream keyPem;
  keyPem << keyFile.rdbuf();
  auto key = ParsePrivateKeyPEM(keyPem.str());
  if (!key) return common::fail(key.error().wrap(keyPath));

  std::ifstream in(inPath, std::ios::binary);
  if (!in) return common::failErrno(common::sprintf("open %s", inPath), errno);
  // Checked again when the plaintext is put in place; this spares decrypting
  // a whole bundle only to be refused.
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link at the output name counts as
  // existing. When the status cannot be read the test is false, and the rename below decides.
  if (std::filesystem::exists(std::filesystem::symlink_status(outPath, ec))) {
    return common::fail(common::sprintf("%s exists; not overwriting it", outPath), common::ErrorKind::kExists);
  }
  // Beside the output, so the rename stays within one directory and need not copy data.
  const std::string tmpPath = outPath + ".part";
  auto out = diag::bundle::NewFile::create(tmpPath);
  if (!out) return std::unexpected(out.error());
  auto done = Decrypt(in, (*out)->stream(), *key);
  // Closed whether or not decryption succeeded. A close error is kept only when there is no
  // earlier one, so the message names the first cause.
  if (auto closed = (*out)->close(); done && !closed) done = closed;
  if (!done) {
    (*out)->discard();
    return common::fail(done.error().wrap(inPath));
  }
  // The plaintext appears under its name whole or not at all, and never
  // over a file or link already there.
  if (::renameat2(AT_FDCWD, tmpPath.c_str(), AT_FDCWD, outPath.c_str(), RENAME_NOREPLACE) != 0) {
    // Saved at once, because discarding the file may make calls that change errno.
    const int err = errno;
    (*out)->discard();
    // Reached when something took the output name after the check above; the message is the same
    // as there.
    if (err == EEXIST) {
      return common::fail(common::sprintf("%s exists; not overwriting it", outPath), common::ErrorKind::kExists);
    }
    return common::failErrno(common::sprintf("rename %s", tmpPath), err);
  }
  std::cout << common::sprintf("decrypted %s -> %s\n", inPath, outPath);
  return common::ok();
}

// "a/run.vtdiag" becomes "a/run.zip"; any other name gets the suffix added, so "run.bin" becomes
// "run.bin.zip" and the output never equals the input. The comparison is case-sensitive.
std::string defaultOutput(const std::string& in) {
  std::filesystem::path p(in);
  if (p.extension() == ".vtdiag") return p.replace_extension(".zip").string();
  return in + ".zip";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Key pairs for, and decryption of, Vantri diagnostic bundles (.vtdiag)", "vantri-diagnostics-decrypt");
  // Exactly one subcommand, which is why the dispatch below needs no third branch.
  app.require_subcommand(1);

  std::string privatePath;
  std::string publicPath;
  // Must be set before the option is added, since capture_default_str copies the value into the
  // help text at that point.
  int bits = 4096;
  CLI::App* keygenCmd = app.add_subcommand("keygen", "Generate an RSA key pair for bundle encryption");
  keygenCmd->add_option("--private", privatePath, "Where to write the private key (mode 0600)")->required();
  keygenCmd->add_option("--public", publicPath, "Where to write the public key (CRLF PEM)")->required();
  // The lower bound matches the smallest key that bundle encryption accepts, so a pair made here
  // is not refused later for its size.
  keygenCmd->add_option("--bits", bits, "RSA key size")->check(CLI::Range(2048, 16384))->capture_default_str();

  std::string keyPath;
  std::string inPath;
  std::string outPath;
  CLI::App* decryptCmd = app.add_subcommand("decrypt", "Decrypt a .vtdiag bundle into its zip");
  decryptCmd->add_option("--key", keyPath, "Private key PEM file")->required();
  decryptCmd->add_option("bundle", inPath, "The .vtdiag file")->required();
  decryptCmd->add_option("--output", outPath, "Where to write the zip (default: bundle name with .zip)");

  // Returns from main on --help or a usage error. Past this line the strings above hold the parsed
  // values, as the options are bound to them by reference.
  CLI11_PARSE(app, argc, argv);

  common::Status result;
  // A subcommand converts to true when it was given on the command line.
  if (*keygenCmd) {
    result = keygen(privatePath, publicPath, bits);
  } else {
    // An omitted --output leaves the string empty, and the name is then derived from the bundle's.
    result = decrypt(keyPath, inPath, outPath.empty() ? defaultOutput(inPath) : outPath);
  }
  if (!result) {
    std::cerr << "vantri-diagnostics-decrypt: " << result.error().message() << "\n";
    return 1;
  }
  return 0;
}
