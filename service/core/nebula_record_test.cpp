// The record of the Nebula processes the service started: what it keeps of
// each, and a damaged record.
#include "service/core/nebula_record.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "service/core/test_support.h"

namespace wardend::core {
namespace {

using namespace testing;

TEST(NebulaRecordTest, KeepsEachStartedProcessByItsIdentity) {
  TempDir dir;
  // Puts the storage root under the temporary directory, so the record lands in Korvane/Vantri
  // there and not on the machine.
  EnvScope programdata("PROGRAMDATA", dir.path());
  const auto files = makeSystemStorage();
  auto none = startedNebulas(*files);
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_TRUE(none->empty());

  // The test and its parent serve as two different processes that are running while the test looks
  // them up.
  const int self = static_cast<int>(getpid());
  const int parent = static_cast<int>(getppid());
  ASSERT_TRUE(recordStartedNebula(*files, self).has_value());
  ASSERT_TRUE(recordStartedNebula(*files, parent).has_value());
  auto started = startedNebulas(*files);
  ASSERT_TRUE(started.has_value()) << started.error().message();
  EXPECT_EQ(*started, (std::vector<process::ProcessIdentity>{*process::identifyProcess(self),
                                                              *process::identifyProcess(parent)}));
  // The mask drops the "unknown" bits, and the comparison is exact: owner read and write, nothing
  // for group or others.
  EXPECT_EQ(std::filesystem::status(dir.path() + "/Korvane/Vantri/nebula_processes.json").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  int pidMax = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> pidMax;
  // Linux gives out only pids below pid_max, so pid_max + 1 cannot belong to a process and
  // identifying it must fail.
  auto gone = recordStartedNebula(*files, pidMax + 1);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(common::isNotFound(gone.error()));
  // The failed call added nothing: the two earlier entries are still the whole record.
  EXPECT_EQ(startedNebulas(*files)->size(), 2u);
}

TEST(NebulaRecordTest, DamagedRecordIsAnError) {
  TempDir dir;
  EnvScope programdata("PROGRAMDATA", dir.path());
  const auto files = makeSystemStorage();
  const std::string root = dir.path() + "/Korvane/Vantri";
  std::filesystem::create_directories(root);
  // In turn: JSON that is not a list, an item with missing fields, a negative start time where an
  // unsigned number is wanted, and text that is not JSON. All four give the same message.
  for (const char* text : {"{}", "[{\"pid\":1}]", "[{\"pid\":1,\"startTime\":-4,\"bootId\":\"b\"}]", "not json"}) {
    SCOPED_TRACE(text);
    std::ofstream(root + "/nebula_processes.json") << text;
    auto started = startedNebulas(*files);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().message(), "parse " + root + "/nebula_processes.json: want a list of processes");
  }
}

}  // namespace
}  // namespace wardend::core
