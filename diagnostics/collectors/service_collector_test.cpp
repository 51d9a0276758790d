#include "diagnostics/collectors/service_collector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "diagnostics/collectors/testing_writer.h"
#include "test_support/temp_dir.h"

namespace diag::collectors {
namespace {

namespace fs = std::filesystem;

class ServiceCollectorTest : public ::testing::Test {
 protected:
  std::string fakeSystemctl(const std::string& body) {
    const fs::path path = dir_ / "systemctl";
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
  test_support::TempDir scratch_{"diag-systemctl"};
  const fs::path dir_ = scratch_.path();
};

// The script lists three units. wardend matches by "Access" in its description, nebula-lab by its
// name regardless of case, and cron by neither, so it is left out. The script lists wardend first,
// yet nebula-lab comes first in the expected text.
TEST_F(ServiceCollectorTest, MatchingUnitsAreDescribedInNameOrder) {
  auto systemctl = fakeSystemctl(
      "if [ \"$1\" = list-units ]; then\n"
      "  echo 'wardend.service loaded active running Halcyra Access supervisor service'\n"
      "  echo 'cron.service loaded active running Regular background program processing daemon'\n"
      "  echo 'nebula-lab.service loaded inactive dead Lab overlay'\n"
      "  exit 0\n"
      "fi\n"
      "case \"$2\" in\n"
      "  wardend.service) printf 'Id=wardend.service\\nDescription=Halcyra Access supervisor service\\n"
      "ActiveState=active\\nSubState=running\\nUnitFileState=enabled\\nType=notify\\n"
      "ExecStart={ path=/opt/w ; argv[]=/opt/w --flag ; ignore_errors=no }\\nUser=\\nRequires=a.service b.socket\\n"
      "MainPID=42\\nFragmentPath=/etc/systemd/system/wardend.service\\n' ;;\n"
      "  *) printf 'Id=%s\\nDescription=Lab overlay\\nActiveState=inactive\\nSubState=dead\\nMainPID=0\\n' \"$2\" ;;\n"
      "esac\n");
  RecordingWriter writer;
  ASSERT_TRUE(serviceCollector(systemctl)->Collect(Context::background(), writer).has_value());
  // The nebula-lab block shows the fallbacks: properties the script leaves out become "unknown" or
  // stay empty, and a missing User reads as root, as does the empty one of wardend. Requires
  // "a.service b.socket" comes out separated by commas.
  EXPECT_EQ(writer.entries().at("linux/services/vantri-services.txt"),
            "Name:           nebula-lab.service\n"
            "DisplayName:    Lab overlay\n"
            "Description:    \n"
            "State:          inactive (dead)\n"
            "StartType:      unknown\n"
            "ServiceType:    unknown\n"
            "BinaryPathName: \n"
            "ServiceStartName: root\n"
            "Dependencies:   \n"
            "ProcessId:      0\n"
            "\n"
            "Name:           wardend.service\n"
            "DisplayName:    Halcyra Access supervisor service\n"
            "Description:    /etc/systemd/system/wardend.service\n"
            "State:          active (running)\n"
            "StartType:      enabled\n"
            "ServiceType:    notify\n"
            "BinaryPathName: /opt/w --flag\n"
            "ServiceStartName: root\n"
            "Dependencies:   a.service, b.socket\n"
            "ProcessId:      42\n"
            "\n");
}

TEST_F(ServiceCollectorTest, NoMatchAndListFailure) {
  RecordingWriter writer;
  auto none = fakeSystemctl("echo 'cron.service loaded active running Cron'\n");
  ASSERT_TRUE(serviceCollector(none)->Collect(Context::background(), writer).has_value());
  EXPECT_EQ(writer.entries().at("linux/services/vantri-services.txt"),
            "(no services matched filter VT|Access|Nebula|Korvane)\n");

  // The script prints two lines and exits with 1; the expected message holds the first line and
  // the exit status.
  auto failing = fakeSystemctl("echo 'System has not been booted with systemd'; echo 'Failed to connect to bus'; exit 1\n");
  auto status = serviceCollector(failing)->Collect(Context::background(), writer);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "list services: System has not been booted with systemd: exit status 1");
}

// The collection's end stops the listing; the entry and the collector say so.
TEST_F(ServiceCollectorTest, CutShortByTheCollectionsEnd) {
  auto slow = fakeSystemctl(
      "case \"$1\" in\n"
      "list-units) for u in a b c; do echo \"$u-vt.service loaded active running VT $u\"; done ;;\n"
      "show) exec sleep 30 ;;\n"
      "esac\n");
  RecordingWriter writer;
  auto status = serviceCollector(slow)->Collect(
      Context::withTimeout(Context::background(), std::chrono::milliseconds(500)), writer);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "cut short by the collection's time limit: context deadline exceeded");
  EXPECT_TRUE(writer.entries().at("linux/services/vantri-services.txt").ends_with(
      "\n(cut short by the collection's time limit: context deadline exceeded; 2 of 3 services not looked at)\n"))
      << writer.entries().at("linux/services/vantri-services.txt");
}

}  // namespace
}  // namespace diag::collectors
