// Whole collections. Each test moves the process into a network namespace
// of its own that has only loopback, so no probe or ping can leave the
// machine even if a target were wrong.
#include <gtest/gtest.h>
#include <net/if.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <thread>

#include "diagnostics/bundle/testing_zip.h"
#include "diagnostics/bundlecrypto/key_choice.h"
#include "diagnostics/bundlecrypto/keys.h"
#include "diagnostics/diagnostics/collect.h"
#include "diagnostics/diagnostics/system_info.h"
#include "test_support/env_scope.h"
#include "test_support/temp_dir.h"

namespace diag {
namespace {

namespace fs = std::filesystem;

// The secret check searches for the words PLANTEDKEYMATERIAL and PLANTEDTOKEN, which are shorter
// than the full values, so a secret that was only partly removed is still noticed when its word
// remains.
constexpr const char* kPlantedKey =
    "-----BEGIN NEBULA X25519 PRIVATE KEY-----\nPLANTEDKEYMATERIAL0123456789abcdef=\n"
    "-----END NEBULA X25519 PRIVATE KEY-----\n";
constexpr const char* kPlantedToken = "eyJPLANTEDTOKEN.abc.def";

// An empty result fails the test here with the path, before a later at() throws without saying
// which file was read.
std::map<std::string, std::string> readZip(const std::string& path) {
  auto entries = bundle::testing::readZipEntries(path);
  EXPECT_FALSE(entries.empty()) << path;
  return entries;
}

// Gives each test a temporary tree of its own: pd holds the service's data, tmp takes the scratch
// folder of a run, and out is the output folder, which is not created here because Collect has to
// make it. A test adjusts options_ and then calls Collect.
class CollectNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
    // Holds for this thread and for the threads and processes it starts later, so it has to come
    // before Collect starts its tasks.
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << std::strerror(errno);
    // A new namespace starts with its loopback interface down; without this step even loopback
    // targets would be unreachable.
    bringLoopbackUp();

    out_ = root_ / "out";
    scratch_ = root_ / "tmp";
    fs::create_directories(scratch_);
    // The environment is changed only after the skip check above, so a skipped test leaves it
    // alone.
    programData_.emplace("PROGRAMDATA", (root_ / "pd").string());
    consoleUser_.emplace("VANTRI_CONSOLE_USER", "alice");
    // Sends the scratch folder of a run to a place where the tests can count what is left of it.
    tmpdir_.emplace("TMPDIR", scratch_.string());
    plant();

    options_.OutputDir = out_.string();
    options_.Build = {"0.1.0", "7", "abc"};
    collectors::Settings& s = options_.settings;
    // The two ping targets differ because the entry names are built from them, and equal ones
    // would collide. Both answer, since the loopback interface serves its whole address block.
    // Nothing listens in the new namespace, so the TCP connections below are refused at once
    // instead of waiting for the deadline.
    s.pingTargetA = "127.0.0.1";
    s.pingTargetB = "127.0.0.2";
    s.lookupName = "localhost";
    s.webHost = "127.0.0.1";
    s.webPort = "9";
    s.connectTestHost = "127.0.0.1";
    s.connectTestPort = "9";
    s.resolvConfFiles = {(root_ / "resolv.conf").string()};
  }
  static void bringLoopbackUp() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    ASSERT_EQ(ioctl(fd, SIOCGIFFLAGS, &ifr), 0);
    // SIOCSIFFLAGS writes the whole set of flags, so they are read first and IFF_UP is added to
    // those already set.
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ASSERT_EQ(ioctl(fd, SIOCSIFFLAGS, &ifr), 0);
    ::close(fd);
  }

  void write(const std::string& relative, const std::string& text) {
    const fs::path p = root_ / "pd/Korvane/Vantri" / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }

  // A data folder as the service leaves it, with secrets in every kind of file.
  void plant() {
    // The key appears in three forms: a PEM block at the start of a line here, the same block
    // indented in config.yaml, and its middle line alone inside a text value in the user settings.
    // A redaction that knows only one of them fails the secret check.
    write("logs/wardend-20991231-235959.log",
          std::string("service started\nnebula config:\n") + kPlantedKey + "auth token: " + kPlantedToken + "\n");
    write("logs/app.log", std::string("Authorization token=") + kPlantedToken + "\n");
    write("config/config.yaml", std::string("pki:\n  ca: CA\n  key: |\n") +
                                    "    -----BEGIN NEBULA X25519 PRIVATE KEY-----\n"
                                    "    PLANTEDKEYMATERIAL0123456789abcdef=\n"
                                    "    -----END NEBULA X25519 PRIVATE KEY-----\n"
                                    "tun:\n  dev: halcyra0\n");
    write("config/user_settings_alice.yaml",
          std::string("saved: |\n  pki:\n    key: PLANTEDKEYMATERIAL0123456789abcdef=\n  tun:\n    dev: x\n"
                      "refresh_token: ") +
              kPlantedToken + "\n");
    // Holds no secret and must come through byte for byte; a test compares the entry with this
    // exact text.
    write("config/previous_dns_alice_eth0.json", "{\n  \"v4Source\": \"static\",\n  \"v4Servers\": [\"192.0.2.53\"]\n}");
    write("health/supervisor-heartbeat.json", "{\"pid\": 1}");
    std::ofstream(root_ / "resolv.conf") << "nameserver 127.0.0.1\n";
  }

  // A key pair made by the companion; the public half becomes the override key.
  fs::path useCompanionKey() {
    // Call this once per test, after SetUp: fs::copy_file throws when the override key is already
    // there. The private half stays under root_ and its path is returned for the decrypt command.
    const fs::path keys = root_ / "keys";
    fs::create_directories(keys);
    const std::string keygen = std::string(DECRYPT_BINARY) + " keygen --bits 2048 --private " +
                               (keys / "private.pem").string() + " --public " + (keys / "public.pem").string() +
                               " >/dev/null";
    EXPECT_EQ(std::system(keygen.c_str()), 0);
    fs::create_directories(fs::path(bundlecrypto::OverridePublicKeyPath()).parent_path());
    fs::copy_file(keys / "public.pem", bundlecrypto::OverridePublicKeyPath());
    return keys / "private.pem";
  }

  static collectors::Context minute() {
    // The time runs from this call, so each Collect needs a fresh context.
    return collectors::Context::withTimeout(collectors::Context::background(), std::chrono::seconds(60));
  }

  static std::size_t entriesIn(const fs::path& dir) {
    // Counts direct children only and throws when the folder is missing, so a check for 0 also
    // shows that the folder exists.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }

  static unsigned modeOf(const fs::path& path) {
    struct stat st {};
    // lstat does not follow links, so a link in place of the bundle would show its own mode and
    // not that of its target. The mask keeps the set-id and sticky bits as well, so a stray one
    // fails the comparison with 0600.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  test_support::TempDir temp_{"diag-collect"};
  const fs::path root_ = temp_.path();
  fs::path out_;
  // The system temporary folder of the run, where the plain zip is built.
  fs::path scratch_;
  std::optional<test_support::EnvScope> programData_;
  std::optional<test_support::EnvScope> consoleUser_;
  std::optional<test_support::EnvScope> tmpdir_;
  Options options_;
};

TEST_F(CollectNetnsTest, NoEncryptRunHoldsEveryEntryAndNoSecret) {
  options_.NoEncrypt = true;
  auto result = Collect(minute(), options_);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // Seven hex digits, the date, the time and nothing more: the output folder is new, so the name
  // was free and needed no number at its end.
  EXPECT_TRUE(std::regex_match(fs::path(result->BundlePath).filename().string(),
                               std::regex(R"(VT_Acc_[0-9a-f]{7}_\d{8}_\d{6}\.zip)")))
      << result->BundlePath;
  EXPECT_EQ(entriesIn(out_), 1u) << "only the zip is left";
  EXPECT_EQ(modeOf(result->BundlePath), 0600u);
  EXPECT_EQ(entriesIn(scratch_), 0u) << "the zip was built in a scratch folder that is gone";

  auto entries = readZip(result->BundlePath);
  // Names that hold an address or localhost follow the settings, while the google and
  // msftconnecttest names are fixed: tcp-google-443.txt is expected although webHost and webPort
  // point to loopback.
  const char* expected[] = {
      "app/logs/wardend-20991231-235959.log", "app/logs/app.log", "app/health/supervisor-heartbeat.json",
      "app/config/config.yaml", "app/config/user_settings_alice.yaml",
      "app/config/previous-dns/previous_dns_alice_eth0.json",
      "network-tests/tcp-127.0.0.1-53.txt", "network-tests/tcp-127.0.0.2-53.txt", "network-tests/tcp-google-443.txt",
      "network-tests/tls-google-443.txt", "network-tests/dns-lookup-google.txt",
      "network-tests/dns-lookup-msftconnecttest.txt", "network-tests/http-msftconnecttest.txt",
      "network-tests/ping-dns-servers-index.txt", "network-tests/ping-dns-127.0.0.1.txt",
      "network-tests/ping-127.0.0.1.txt", "network-tests/ping-127.0.0.2.txt", "network-tests/nslookup-localhost.txt",
      "linux/ip-addr.txt", "linux/ip-route-all.txt", "linux/processes/ps.txt", "linux/processes/ps-units.txt",
      "linux/ip/interface-ipv4.txt", "linux/ip/interface-ipv6.txt", "linux/firewall/nft-ruleset.txt",
      "linux/sockets/ss.txt", "linux/acls/programdata-vantri.txt", "linux/journal/service-manager.txt",
      "linux/journal/application-errors.txt", "linux/journal/network.txt", "linux/journal/dns-client.txt",
      "linux/journal/supervisor.txt", "diagnostic-summary.json", "diagnostic-summary.txt"};
  for (const char* name : expected) {
    SCOPED_TRACE(name);
    EXPECT_EQ(entries.count(name), 1u);
  }
  EXPECT_EQ(entries.at("app/config/previous-dns/previous_dns_alice_eth0.json"),
            "{\n  \"v4Source\": \"static\",\n  \"v4Servers\": [\"192.0.2.53\"]\n}");
  // The value of pki is a single marker, so the harmless ca line goes together with the key.
  EXPECT_NE(entries.at("app/config/config.yaml").find("pki: \"<--redacted-->\""), std::string::npos);
  EXPECT_NE(entries.at("network-tests/ping-127.0.0.1.txt").find("> ping -c 4 127.0.0.1\n\n"), std::string::npos);
  EXPECT_NE(entries.at("linux/ip-addr.txt").find("lo:"), std::string::npos) << "only loopback in this namespace";

  // Goes through the whole bundle, summaries and command outputs included, because a secret could
  // also get into an entry that was not made from a planted file.
  for (const auto& [name, bytes] : entries) {
    SCOPED_TRACE(name);
    EXPECT_EQ(bytes.find("PLANTEDKEYMATERIAL"), std::string::npos);
    EXPECT_EQ(bytes.find("PLANTEDTOKEN"), std::string::npos);
  }

  auto summary = nlohmann::json::parse(entries.at("diagnostic-summary.json"));
  EXPECT_EQ(summary["os"], "linux");
  EXPECT_EQ(summary["build"]["buildNumber"], "7");
  // There is one status for each collector, not for each entry. Some collectors write several
  // files, which is why the list above is longer than 24. Adding a collector to the default list
  // changes this number.
  ASSERT_EQ(summary["collectorResults"].size(), 24u);
  std::vector<std::string> names;
  for (const auto& c : summary["collectorResults"]) names.push_back(c["name"]);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // An absent key counts as an empty list, so a run without warnings compares 0 with 0.
  EXPECT_EQ(summary.value("outputWarnings", nlohmann::json::array()).size(), result->Warnings.size());
  EXPECT_TRUE(entries.at("diagnostic-summary.txt").starts_with("Vantri Diagnostic Bundle\n"));
}

// A 1 ms limit cuts every command, ping and probe short, and the bundle is still written.
TEST_F(CollectNetnsTest, OneMillisecondTimeoutStillWritesABundle) {
  options_.NoEncrypt = true;
  auto ctx = collectors::Context::withTimeout(collectors::Context::background(), std::chrono::milliseconds(1));
  // Once the millisecond has passed, every entry must show the cancellation, however fast the machine.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto result = Collect(ctx, options_);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  auto entries = readZip(result->BundlePath);
  EXPECT_EQ(entries.count("diagnostic-summary.json"), 1u);
  EXPECT_EQ(entries.count("diagnostic-summary.txt"), 1u);
  for (const char* name : {"linux/ip-addr.txt", "network-tests/ping-127.0.0.1.txt",
                           "network-tests/ping-dns-127.0.0.1.txt"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(entries.count(name), 1u);
    EXPECT_TRUE(entries.at(name).ends_with("\nERROR: context deadline exceeded\n")) << entries.at(name);
  }
  EXPECT_NE(entries.at("network-tests/tcp-127.0.0.1-53.txt").find("context deadline exceeded"), std::string::npos);
}

// The default run: encrypted to the override key, readable with the companion, no plain zip left anywhere.
TEST_F(CollectNetnsTest, EncryptedBundleDecryptsThroughTheCompanion) {
  const fs::path privateKey = useCompanionKey();
  auto result = Collect(minute(), options_);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(result->BundlePath.ends_with(".vtdiag"));
  EXPECT_EQ(entriesIn(out_), 1u) << "no plain zip beside the bundle";
  EXPECT_EQ(entriesIn(scratch_), 0u) << "no plain zip in the scratch folder";
  EXPECT_EQ(modeOf(result->BundlePath), 0600u);

  const fs::path zipOut = root_ / "bundle.zip";
  const std::string decrypt = std::string(DECRYPT_BINARY) + " decrypt --key " + privateKey.string() + " " +
                              result->BundlePath + " --output " + zipOut.string() + " >/dev/null";
  // The companion is a separate program that gets only the private key and the bundle, so nothing
  // kept in this process can help it decrypt.
  ASSERT_EQ(std::system(decrypt.c_str()), 0);
  EXPECT_EQ(modeOf(zipOut), 0600u);
  EXPECT_FALSE(fs::exists(zipOut.string() + ".part"));
  auto entries = readZip(zipOut.string());
  EXPECT_EQ(entries.count("app/logs/wardend-20991231-235959.log"), 1u);
  EXPECT_EQ(entries.count("app/config/config.yaml"), 1u);
  EXPECT_EQ(entries.count("app/config/previous-dns/previous_dns_alice_eth0.json"), 1u);
  EXPECT_EQ(entries.count("diagnostic-summary.json"), 1u);
}

TEST_F(CollectNetnsTest, PlaceholderKeyFailsAndLeavesNothing) {
  // The failure needs a build without a usable key. With a real key embedded, the run would
  // succeed without an override.
  if (bundlecrypto::embeddedPubKeyPEM().find(bundlecrypto::kPlaceholderMarker) == std::string_view::npos) {
    GTEST_SKIP() << "this build embeds a real public key";
  }
  auto result = Collect(minute(), options_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), noBundleKeyText(bundlecrypto::OverridePublicKeyPath()));
  EXPECT_NE(result.error().message().find(bundlecrypto::OverridePublicKeyPath()), std::string::npos);
  // The output folder is made before the key is checked, so it exists, but no name has been
  // reserved in it yet.
  EXPECT_TRUE(fs::is_directory(out_));
  EXPECT_EQ(entriesIn(out_), 0u);
  EXPECT_EQ(entriesIn(scratch_), 0u);
}

// A key too short to protect a bundle is refused before collecting, and
// neither the plain zip nor a bundle stays behind.
TEST_F(CollectNetnsTest, ShortKeyFailsAndLeavesNothing) {
  // The pair is well formed, so loading does find a key and the rule on its size is what refuses
  // it. The message is therefore the "encrypt bundle" one and not the text about a key that is not
  // there.
  auto key = bundlecrypto::GenerateKeyPair(1024);
  ASSERT_TRUE(key.has_value());
  auto pem = bundlecrypto::publicKeyPEM(bundlecrypto::publicHalf(*key));
  ASSERT_TRUE(pem.has_value());
  fs::create_directories(fs::path(bundlecrypto::OverridePublicKeyPath()).parent_path());
  std::ofstream(bundlecrypto::OverridePublicKeyPath()) << *pem;
  auto result = Collect(minute(), options_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "encrypt bundle: public key (override at " +
                                          bundlecrypto::OverridePublicKeyPath() +
                                          ") has 1024 bits; at least 2048 are required");
  EXPECT_EQ(entriesIn(out_), 0u);
  EXPECT_EQ(entriesIn(scratch_), 0u);
}

// A name already taken when the run starts, by an earlier run in the same
// second or by a link planted there, gives the bundle a name of its own;
// what was there, and what a link points at, stay as they were.
TEST_F(CollectNetnsTest, TakenBundleNamesGiveANameOfItsOwn) {
  useCompanionKey();
  fs::create_directories(out_);
  // Target of the planted links. If a run wrote through one, the content or the mode of this file
  // would change; both are compared after the loop.
  const fs::path victim = root_ / "victim";
  std::ofstream(victim) << "precious";
  const unsigned victimMode = modeOf(victim);
  struct Row {
    const char* name;
    bool noEncrypt;
    bool link;
  };
  const Row rows[] = {{"an earlier bundle", false, false},
                      {"a link at the bundle's name", false, true},
                      {"a link at the plain zip's name", true, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    options_.NoEncrypt = row.noEncrypt;
    // The name is fixed when the run starts; the taken names wait at the
    // next few seconds' names.
    const auto now = std::chrono::system_clock::now();
    std::vector<fs::path> taken;
    // Collect reads the clock itself a little later: with 09:15:02.9 here, the bundle's stamp can
    // be 09:15:03, which is the second name taken. Three names cover a delay of at least two
    // seconds; a slower start would find a free name and fail the pattern below.
    for (int s = 0; s < 3; ++s) {
      taken.push_back(out_ / (bundleStem(machineHash(), now + std::chrono::seconds(s)) + bundleExtension(row.noEncrypt)));
      if (row.link) {
        fs::create_symlink(victim, taken.back());
      } else {
        std::ofstream(taken.back()) << "an earlier run";
      }
    }
    auto result = Collect(minute(), options_);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    const std::string name = fs::path(result->BundlePath).filename().string();
    // The _2 shows that the run met a planted name and passed over it. A name without a number
    // would mean that the case was not tested at all.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(VT_Acc_[0-9a-f]{7}_\d{8}_\d{6}_2\.)" +
                                                  std::string(row.noEncrypt ? "zip" : "vtdiag"))))
        << name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(result->BundlePath)));
    EXPECT_EQ(modeOf(result->BundlePath), 0600u);
    for (const auto& path : taken) {
      EXPECT_EQ(fs::is_symlink(path), row.link) << path;
      if (!row.link) {
        std::ifstream earlier(path);
        std::string text;
        std::getline(earlier, text);
        EXPECT_EQ(text, "an earlier run");
      }
      fs::remove(path);
    }
    // With the taken names and the bundle removed, an empty folder shows that the run left nothing
    // else there, and the next row starts from the same state.
    fs::remove(result->BundlePath);
    EXPECT_EQ(entriesIn(out_), 0u);
    EXPECT_EQ(entriesIn(scratch_), 0u);
  }
  std::ifstream in(victim);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "precious");
  EXPECT_EQ(modeOf(victim), victimMode);
}

// Collecting for a pkexec caller: the bundle is made in their folder and in
// their name; a folder of someone else's is refused before anything is
// collected.
TEST_F(CollectNetnsTest, ForACallerTheBundleIsTheirs) {
  const passwd* entry = ::getpwnam("nobody");
  if (entry == nullptr) GTEST_SKIP() << "no user nobody on this machine";
  const bundle::Caller nobody{entry->pw_uid, entry->pw_gid, entry->pw_name, entry->pw_dir};
  // The bundle is made with nobody's rights, so root_ is opened below for others to pass through,
  // while out_ is given to nobody with mode 0700. Without either step the run could not reach or
  // use its output folder.
  const fs::path privateKey = useCompanionKey();
  ::chmod(root_.c_str(), 0755);
  fs::create_directories(out_);
  ASSERT_EQ(::chown(out_.c_str(), nobody.uid, nobody.gid), 0);
  ::chmod(out_.c_str(), 0700);
  options_.caller = nobody;
  auto result = Collect(minute(), options_);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  struct stat st {};
  ASSERT_EQ(::stat(result->BundlePath.c_str(), &st), 0);
  // This process is root, so the owner is what tells a file made for the caller from one that root
  // simply wrote.
  EXPECT_EQ(st.st_uid, nobody.uid);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string decrypt = std::string(DECRYPT_BINARY) + " decrypt --key " + privateKey.string() + " " +
                              result->BundlePath + " --output " + (root_ / "caller.zip").string() + " >/dev/null";
  ASSERT_EQ(std::system(decrypt.c_str()), 0);
  EXPECT_EQ(readZip((root_ / "caller.zip").string()).count("app/logs/app.log"), 1u);

  // Made by root and not handed over, so its owner differs from options_.caller, which is still
  // set from the first run.
  const fs::path roots = root_ / "roots";
  fs::create_directories(roots);
  options_.OutputDir = roots.string();
  auto refused = Collect(minute(), options_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "output folder " + roots.string() + " belongs to another user");
  // The refusal comes from the folder step, before a name is reserved or a scratch folder is made,
  // so both places stay empty.
  EXPECT_EQ(entriesIn(roots), 0u);
  EXPECT_EQ(entriesIn(scratch_), 0u);
}

}  // namespace
}  // namespace diag
