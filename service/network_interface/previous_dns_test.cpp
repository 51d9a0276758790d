// The previous-DNS record's JSON form and its file under a storage root of
// the test's own.
#include "service/network_interface/previous_dns.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_support/env_scope.h"
#include "test_support/temp_dir.h"

namespace wardend::network_interface {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds a time point from Unix seconds plus nanoseconds; the cast drops whatever is finer than
// the clock's own tick.
common::SystemTime at(std::int64_t seconds, std::int64_t nanos = 0) {
  return common::SystemTime(std::chrono::duration_cast<common::SystemTime::duration>(std::chrono::seconds(seconds) +
                                                                                     std::chrono::nanoseconds(nanos)));
}

// 2025-03-04T08:15:02Z
constexpr std::int64_t kStamp = 1741076102;

// The text is compared whole, so key order, indent and the missing final newline are all fixed by
// it. v6_servers is left empty, and its key must then be absent.
TEST(PreviousDnsJsonTest, EncodesKeysInOrderWithTwoSpaceIndentAndNoFinalNewline) {
  PreviousDNSSettings s;
  s.v4_source = "static";
  s.v6_source = "dhcp";
  s.v4_servers = {"192.168.1.10", "192.168.1.11"};
  s.interface_id = "Office LAN";
  s.guid = "eth0";
  // Half a second is 500000000 ns, which must print as ".5" and not as nine digits.
  s.captured_at = at(kStamp, 500'000'000);
  auto json = encodePreviousDNSSettings(s);
  ASSERT_TRUE(json.has_value()) << json.error().message();
  EXPECT_EQ(*json,
            "{\n"
            "  \"v4Source\": \"static\",\n"
            "  \"v6Source\": \"dhcp\",\n"
            "  \"v4Servers\": [\n"
            "    \"192.168.1.10\",\n"
            "    \"192.168.1.11\"\n"
            "  ],\n"
            "  \"interfaceId\": \"Office LAN\",\n"
            "  \"guid\": \"eth0\",\n"
            "  \"capturedAt\": \"2025-03-04T08:15:02.5Z\"\n"
            "}");
}

// Both server lists and the guid are unset here, and none of the three may appear, not even as an
// empty array or string.
TEST(PreviousDnsJsonTest, LeavesOutEmptyOptionalKeys) {
  PreviousDNSSettings s;
  s.v4_source = "dhcp";
  s.v6_source = "dhcp";
  s.interface_id = "eth0";
  // A whole second has no fraction, so the text must end in "02Z" with no decimal point.
  s.captured_at = at(kStamp);
  auto json = encodePreviousDNSSettings(s);
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(*json,
            "{\n  \"v4Source\": \"dhcp\",\n  \"v6Source\": \"dhcp\",\n  \"interfaceId\": \"eth0\",\n"
            "  \"capturedAt\": \"2025-03-04T08:15:02Z\"\n}");
}

TEST(PreviousDnsJsonTest, RoundTripsEveryField) {
  // The quotes in the interface name force escaping on the way out and back. The fraction
  // .123456789 has no trailing zero to drop, so losing even one digit would break the equality
  // check.
  PreviousDNSSettings s{"static",         "static", {"192.0.2.1"},          {"2001:db8::1", "2001:db8::2"},
                        "Wi-Fi \"home\"", "wlan0",  at(kStamp, 123'456'789)};
  auto json = encodePreviousDNSSettings(s);
  ASSERT_TRUE(json.has_value());
  auto back = decodePreviousDNSSettings(*json);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, s);
}

TEST(PreviousDnsJsonTest, DecodesAnyObjectWithoutRegardToKeyCase) {
  struct Row {
    std::string name;
    std::string json;
    PreviousDNSSettings want;
  };
  // In the first row 09:15:02.25 at +01:00 is 08:15:02.25 UTC, which is kStamp plus 250000000 ns.
  // The other rows show that an absent or null key leaves its field at the default, so even "{}"
  // decodes.
  const std::vector<Row> rows = {
      {"other case, other order, unknown keys",
       R"({"CAPTUREDAT":"2025-03-04T09:15:02.25+01:00","V4SOURCE":"static","v4servers":["192.0.2.1"],)"
       R"("InterfaceID":"eth0","extra":{"a":[1,2]},"Guid":"eth0","v6Source":"dhcp"})",
       {"static", "dhcp", {"192.0.2.1"}, {}, "eth0", "eth0", at(kStamp, 250'000'000)}},
      {"missing keys stay empty", R"({"v4Source":"dhcp"})", {"dhcp", "", {}, {}, "", "", {}}},
      {"nulls stay empty", R"({"v4Servers":null,"capturedAt":null,"guid":null})", {}},
      {"empty object", "{}", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = decodePreviousDNSSettings(row.json);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, row.want);
  }
}

// Covers empty input, JSON that is not an object, a cut-off object, values of the wrong type, and
// bad times: a space in place of the "T", 30 February, and a time with no zone.
TEST(PreviousDnsJsonTest, RefusesWhatIsNotTheRecord) {
  for (const char* json : {"", "[]", "\"text\"", "{\"v4Source\":", R"({"v4Source":4})", R"({"v4Servers":"a"})",
                           R"({"v4Servers":[1]})", R"({"capturedAt":"2025-03-04 08:15:02Z"})",
                           R"({"capturedAt":"2025-02-30T08:15:02Z"})", R"({"capturedAt":"2025-03-04T08:15:02"})"}) {
    SCOPED_TRACE(json);
    EXPECT_FALSE(decodePreviousDNSSettings(json).has_value());
  }
}

TEST(PreviousDnsJsonTest, LastNameGoesBeforeTheFileNamesExtension) {
  struct Row {
    std::string path;
    std::string want;
  };
  // Only a dot in the file name itself starts an extension. The dots in "v1.2" and "data.d" belong
  // to directories and must be ignored, with "\" counting as a separator too. Of several dots the
  // last one counts, so "a.b.json" becomes "a.b_last.json".
  const std::vector<Row> rows = {
      {"/var/lib/Korvane/Vantri/config/previous_dns_alice_eth0.json",
       "/var/lib/Korvane/Vantri/config/previous_dns_alice_eth0_last.json"},
      {"/srv/v1.2/config/previous_dns", "/srv/v1.2/config/previous_dns_last"},
      {"C:\\data.d\\previous", "C:\\data.d\\previous_last"},
      {"a.b.json", "a.b_last.json"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(previousDNSLastPath(row.path), row.want);
  }
}

// A storage root and console user of the test's own.
class PreviousDnsFileTest : public ::testing::Test {
 protected:
  // Only works out the path; the directory is not created here, so tests that place files by hand
  // must create it first.
  void SetUp() override { config_ = root_ / "Korvane" / "Vantri" / "config"; }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
  }
  static PreviousDNSSettings sample(std::string source) {
    return {std::move(source), "dhcp", {"192.0.2.1"}, {}, "Office LAN", "eth0", at(kStamp)};
  }

  // The order of these members matters: root_ is read from scratch_, and programData_ from root_,
  // and members are initialised in the order they are declared. They are destroyed in reverse, so
  // both environment scopes end before the scratch directory object does.
  test_support::TempDir scratch_{"hx-prevdns"};
  const fs::path root_ = scratch_.path();
  test_support::EnvScope programData_{"PROGRAMDATA", root_.string()};
  // This user name becomes part of the file name, as in previous_dns_alice_eth0.json.
  test_support::EnvScope consoleUser_{"VANTRI_CONSOLE_USER", "alice"};
  fs::path config_;
};

TEST_F(PreviousDnsFileTest, SaveWritesPrivateFileUnderItsNameAndLoadReadsIt) {
  const auto settings = sample("static");
  ASSERT_TRUE(SavePreviousDNSSettings("Office LAN", &settings).has_value());
  // The space in "Office LAN" turns into "_" in the file name, while the interface id inside the
  // record keeps it.
  const auto path = config_ / "previous_dns_alice_Office_LAN.json";
  EXPECT_EQ(read(path), encodePreviousDNSSettings(settings).value());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask removes the file type bits from st_mode, leaving the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto exists = PreviousDNSSettingsExists("Office LAN");
  ASSERT_TRUE(exists.has_value());
  EXPECT_TRUE(*exists);
  auto loaded = LoadPreviousDNSSettings("Office LAN");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(*loaded, settings);
}

// The fixed ".tmp" name of older versions is no longer written through.
TEST_F(PreviousDnsFileTest, SaveReplacesEarlierContentAndLeavesAnOldTmpNameAlone) {
  fs::create_directories(config_);
  const auto path = config_ / "previous_dns_alice_eth0.json";
  {
    // The inner scope closes the stream, so the stale bytes are on disk before the first save.
    std::ofstream stale(path.string() + ".tmp");
    stale << "stale bytes that are longer than anything the record will ever encode to, surely";
  }
  // Opened to everyone on purpose: had a save written into this file and renamed it, the result
  // would carry these permissions and fail the 0600 check at the end.
  fs::permissions(path.string() + ".tmp", fs::perms::all);
  const auto first = sample("static");
  const auto second = sample("dhcp");
  ASSERT_TRUE(SavePreviousDNSSettings("eth0", &first).has_value());
  ASSERT_TRUE(SavePreviousDNSSettings("eth0", &second).has_value());
  EXPECT_EQ(read(path), encodePreviousDNSSettings(second).value());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(config_)) names.push_back(entry.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before comparing. The exact
  // list also proves that no temporary file is left behind by either save.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"previous_dns_alice_eth0.json", "previous_dns_alice_eth0.json.tmp"}));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PreviousDnsFileTest, MissingFileGivesNotFoundAndExistsFalse) {
  auto loaded = LoadPreviousDNSSettings("eth0");
  ASSERT_FALSE(loaded.has_value());
  // The load error must be recognised by the shared helper and still carry the raw errno, since
  // callers may rely on either; the existence check treats the same state as a plain false.
  EXPECT_TRUE(common::isNotFound(loaded.error()));
  EXPECT_EQ(loaded.error().rootErrno(), ENOENT);
  auto exists = PreviousDNSSettingsExists("eth0");
  ASSERT_TRUE(exists.has_value());
  EXPECT_FALSE(*exists);
}

TEST_F(PreviousDnsFileTest, FileOperationsRefuseWhatTheyCannotDo) {
  auto none = SavePreviousDNSSettings("eth0", nullptr);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "network_interface: cannot save nil PreviousDNSSettings");
  const auto settings = sample("dhcp");
  auto unnamed = SavePreviousDNSSettings("", &settings);
  ASSERT_FALSE(unnamed.has_value());
  // This message has no "network_interface: " prefix because the error from building the path is
  // passed on as it came.
  EXPECT_EQ(unnamed.error().message(), "interface identifier is required for previous DNS settings filename");

  fs::create_directories(config_);
  const auto path = config_ / "previous_dns_alice_eth0.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the load reads it.
  std::ofstream(path) << "{\"v4Source\": ";
  auto broken = LoadPreviousDNSSettings("eth0");
  ASSERT_FALSE(broken.has_value());
  // rfind with position 0 tests for a prefix, so the path and the wrapping text are fixed while
  // the decoder's own wording after them may change.
  EXPECT_EQ(
      broken.error().message().rfind("network_interface: parse previous DNS settings \"" + path.string() + "\": ", 0),
      0u)
      << broken.error().message();
}

TEST_F(PreviousDnsFileTest, RenameToLastReplacesOlderLastAndToleratesNoFile) {
  ASSERT_TRUE(RenamePreviousDNSSettingsToLast("eth0").has_value());
  EXPECT_FALSE(fs::exists(config_ / "previous_dns_alice_eth0_last.json"));
  // is_empty throws when the directory does not exist, so this also requires the rename call to
  // have created it, even though it found no file to move.
  EXPECT_TRUE(fs::is_empty(config_));

  // The two records differ only in v4_source, which is enough for the final read to tell which of
  // them survived.
  const auto older = sample("dhcp");
  const auto newer = sample("static");
  ASSERT_TRUE(SavePreviousDNSSettings("eth0", &older).has_value());
  ASSERT_TRUE(RenamePreviousDNSSettingsToLast("eth0").has_value());
  ASSERT_TRUE(SavePreviousDNSSettings("eth0", &newer).has_value());
  // By now a "_last" file holding the older record exists, so this rename has to replace it and
  // not fail on the name being taken.
  ASSERT_TRUE(RenamePreviousDNSSettingsToLast("eth0").has_value());
  EXPECT_FALSE(fs::exists(config_ / "previous_dns_alice_eth0.json"));
  EXPECT_EQ(read(config_ / "previous_dns_alice_eth0_last.json"), encodePreviousDNSSettings(newer).value());
  EXPECT_FALSE(PreviousDNSSettingsExists("eth0").value());
}

}  // namespace
}  // namespace wardend::network_interface
