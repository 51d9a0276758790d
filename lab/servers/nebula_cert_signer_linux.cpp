// Same as, in a fresh 0700 folder:
//   nebula-cert sign -ca-crt ca.crt -ca-key ca.key -name hx-… -ip 10.42.1.5/16
//     -in-pub host.pub -out-crt host.crt
#include "lab/servers/nebula_cert_signer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "lab/servers/run_program.h"

namespace lab {
namespace {

// A folder only this process can enter, removed with everything in it.
class PrivateFolder {
 public:
  static common::Result<PrivateFolder> make() {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp needs the six X at the end and replaces
    // them in place, so afterwards `pattern` is the real path.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/lab-registration.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return common::failErrno("make private folder", errno);
    return PrivateFolder(pattern);
  }
  // Emptying the source's path hands over ownership; otherwise the moved-from object's destructor
  // would delete the folder still in use.
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, "")) {}
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  ~PrivateFolder() {
    // The error_code overload keeps remove_all from throwing out of a destructor on a file system
    // error; a failed removal is ignored.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  explicit PrivateFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

common::Status writeFile(const std::string& path, const std::string& text) {
  // O_EXCL refuses a path that already exists, a symbolic link included, and 0600 keeps the file
  // to its owner.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return common::failErrno("write " + path, errno);
  const ssize_t written = write(fd, text.data(), text.size());
  // Saved before close(), which may overwrite errno.
  const int error = errno;
  close(fd);
  if (written != static_cast<ssize_t>(text.size())) return common::failErrno("write " + path, error);
  return common::ok();
}

// An open failure of whatever cause is reported as kNotFound; an empty file is a success with
// empty text.
common::Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::fail("read " + path + ": cannot open", common::ErrorKind::kNotFound);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

NebulaCertSigner::NebulaCertSigner(std::string nebula_cert, std::string ca_crt, std::string ca_key,
                                   std::chrono::milliseconds limit)
    : nebula_cert_(std::move(nebula_cert)), ca_crt_(std::move(ca_crt)), ca_key_(std::move(ca_key)), limit_(limit) {}

// Writes the public key, runs the tool, then reads the certificate back. `folder` must live until
// that read; its destructor clears the files on each way out, early failures included.
common::Result<SignedCertificate> NebulaCertSigner::sign(const std::string& name, const std::string& address_cidr,
                                                         const std::string& public_key_pem) const {
  auto folder = PrivateFolder::make();
  if (!folder) return common::fail(folder.error());
  const std::string public_key = folder->path() + "/host.pub";
  const std::string certificate = folder->path() + "/host.crt";
  if (auto written = writeFile(public_key, public_key_pem); !written) return common::fail(written.error());
  // The CA key is handed over as a path and not read by this code.
  auto run = runProgram({nebula_cert_, "sign", "-ca-crt", ca_crt_, "-ca-key", ca_key_, "-name", name, "-ip",
                         address_cidr, "-in-pub", public_key, "-out-crt", certificate},
                        limit_);
  if (!run) return common::fail(run.error().wrap("nebula-cert sign"));
  // The tool did run here, so its exit code and both its outputs go into the error, stderr first.
  if (run->exit_code != 0) {
    return common::fail("nebula-cert sign: exit " + std::to_string(run->exit_code) + ": " + run->err + run->out);
  }
  auto cert_pem = readFile(certificate);
  if (!cert_pem) return common::fail(cert_pem.error().wrap("nebula-cert sign"));
  // The CA certificate is read anew on each call, so a replaced file shows up in the next result.
  auto ca_pem = readFile(ca_crt_);
  if (!ca_pem) return common::fail(ca_pem.error());
  return SignedCertificate{*ca_pem, *cert_pem};
}

}  // namespace lab
