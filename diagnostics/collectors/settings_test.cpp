/*
 * Writes small JSON texts to a temporary file and loads them, checking both the values that come
 * back and the messages for rejected input. The fixture owns one file path, which each write
 * overwrites and TearDown removes.
 */
#include "diagnostics/collectors/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace diag::collectors {
namespace {

class SettingsFile : public ::testing::Test {
 protected:
  // The stream is a temporary, so the text is flushed and the file closed before the path is
  // returned.
  std::string write(const std::string& text) {
    std::ofstream(path_) << text;
    return path_;
  }
  void TearDown() override { std::filesystem::remove(path_); }
  // The process id keeps test processes running at the same time from sharing a file.
  std::string path_ = (std::filesystem::temp_directory_path() / ("diag-settings-" + std::to_string(getpid()))).string();
};

TEST_F(SettingsFile, GivenKeysReplaceTheDefaultsAndTheRestStay) {
  auto settings = loadSettings(write(R"({"pingTargetA":"127.0.0.2","webHost":"127.0.0.3","webPort":"8443",)"
                                     R"("resolvConfFiles":["/tmp/lab-resolv.conf"]})"));
  ASSERT_TRUE(settings.has_value()) << settings.error().message();
  EXPECT_EQ(settings->pingTargetA, "127.0.0.2");
  EXPECT_EQ(settings->webHost, "127.0.0.3");
  EXPECT_EQ(settings->webPort, "8443");
  EXPECT_EQ(settings->resolvConfFiles, std::vector<std::string>{"/tmp/lab-resolv.conf"});
  // Compared with a fresh Settings, so a changed default does not break this test.
  EXPECT_EQ(settings->pingTargetB, Settings{}.pingTargetB);
  EXPECT_EQ(settings->connectTestHost, Settings{}.connectTestHost);
}

TEST_F(SettingsFile, AMistakeIsAnErrorNotAFallBackToPublicTargets) {
  const struct {
    const char* text;
    const char* error;
  } rows[] = {
      {R"({"pingTargetC":"127.0.0.2"})", "unknown key \"pingTargetC\""},
      {R"({"webPort":443})", "webPort must be a text"},
      {R"({"resolvConfFiles":"/etc/resolv.conf"})", "resolvConfFiles must be a list of texts"},
      {R"({"resolvConfFiles":[1]})", "resolvConfFiles must be a list of texts"},
      {R"(["127.0.0.2"])", "not a JSON object"},
      {"{", "not a JSON object"},
  };
  // Rows cover an unknown key, wrong value types, a list with a wrong element, a non-object and a
  // syntax error.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto settings = loadSettings(write(row.text));
    ASSERT_FALSE(settings.has_value());
    EXPECT_NE(settings.error().message().find(row.error), std::string::npos) << settings.error().message();
  }
  // The last row's file is removed first, so this load meets a missing file. TearDown then removes
  // nothing, which is not an error.
  std::filesystem::remove(path_);
  EXPECT_FALSE(loadSettings(path_).has_value());
}

}  // namespace
}  // namespace diag::collectors
