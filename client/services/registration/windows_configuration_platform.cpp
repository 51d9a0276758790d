#include "client/services/registration/windows_configuration_platform.h"

#include <QProcess>
#include <QStringList>

#include <fstream>
#include <iterator>

#include "client/services/registration/platform_facts.h"
#include "client/utils/app_error.h"

namespace app {
namespace {

using Json = nlohmann::ordered_json;

// nebula-cert answers in milliseconds; the limit only guards against a hang.
constexpr int kToolLimitMs = 30'000;

// The private temporary folder of one tool run, removed with everything in
// it when the run is over, whatever its outcome.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix) : path_(makePrivateTempFolder(prefix)) {}
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ToolRun {
  bool finished = false;
  int exit_code = -1;
  std::string output;
  std::string error_output;
};

ToolRun runTool(const std::filesystem::path& program, const QStringList& arguments) {
  QProcess process;
  process.setProgram(QString::fromStdString(program.string()));
  process.setArguments(arguments);
  process.start();
  ToolRun run;
  if (!process.waitForStarted(kToolLimitMs)) {
    run.error_output = process.errorString().toStdString();
    return run;
  }
  if (!process.waitForFinished(kToolLimitMs)) {
    process.kill();
    process.waitForFinished(kToolLimitMs);
    run.error_output = "nebula-cert did not finish in time";
    return run;
  }
  run.finished = process.exitStatus() == QProcess::NormalExit;
  run.exit_code = process.exitCode();
  run.output = process.readAllStandardOutput().toStdString();
  run.error_output = process.readAllStandardError().toStdString();
  if (!run.finished && run.error_output.empty()) run.error_output = "nebula-cert crashed";
  return run;
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw AppError("read " + path.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string trimmed(const std::string& text) {
  auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

WindowsConfigurationPlatform::WindowsConfigurationPlatform(std::shared_ptr<SecureStore> store,
                                                           std::filesystem::path programFolder)
    : store_(std::move(store)), programFolder_(std::move(programFolder)) {}

NebulaKeyPair WindowsConfigurationPlatform::createNebulaKeyPair() {
  ScratchFolder scratch("halcyra-keygen-");
  auto privatePath = scratch.path() / "nebula.priv.key";
  auto publicPath = scratch.path() / "nebula.pub.key";
  ToolRun run = runTool(nebulaCertExePath(), {"keygen", "-out-key", QString::fromStdString(privatePath.string()),
                                              "-out-pub", QString::fromStdString(publicPath.string())});
  if (!run.finished || run.exit_code != 0) {
    throw AppError("Failed to generate Nebula key pair: " + trimmed(run.error_output));
  }
  return NebulaKeyPair{readText(privatePath), readText(publicPath)};
}

Json WindowsConfigurationPlatform::parseCert(const std::string& pem) {
  ScratchFolder scratch("halcyra-cert-");
  auto certPath = scratch.path() / "nebula.temp.cert";
  writePrivateTextFile(certPath, pem);
  ToolRun run = runTool(nebulaCertExePath(), {"print", "-path", QString::fromStdString(certPath.string()), "--json"});
  if (!run.finished || run.exit_code != 0) throw AppError(trimmed(run.error_output));
  Json cert = Json::parse(trimmed(run.output), nullptr, false);
  if (!cert.is_object()) throw AppError("nebula-cert print gave no JSON object");
  return cert;
}

std::string WindowsConfigurationPlatform::getDeviceIdentifier() {
  return deviceIdentifierFrom(hostName(), machineIdentifier());
}

std::optional<std::string> WindowsConfigurationPlatform::getLocalNetworkCIDR() { return std::nullopt; }

void WindowsConfigurationPlatform::storePkiCerts(const Json& response) {
  store_->write(kNebulaCertsKey, response.dump());
}

std::string deviceIdentifierFrom(const std::string& hostName, const std::string& machineId) {
  std::string id = hostName + "_" + machineId;
  std::erase_if(id, [](char c) { return c == '{' || c == '}'; });
  return id;
}

}  // namespace app
