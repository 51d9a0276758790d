/*
 * Keeps a JSON list of process identities (pid, start time and boot id) and kills Nebula processes
 * by it. Each update reads the whole list, changes it in memory and replaces the file, so two
 * updates at once could lose an entry; callers must take turns. The kill reads the same list and
 * afterwards writes back only the processes that survived.
 */
#include "service/core/nebula_record.h"

#include <nlohmann/json.hpp>

#include "common/format.h"
#include "service/file_storage/storage.h"
#include "service/logging/logging.h"

namespace wardend::core {

namespace {

common::Result<std::string> recordFile() {
  auto root = file_storage::GetPersistentStorageDirectory();
  if (!root) return root;
  return *root + "/nebula_processes.json";
}

common::Status storeStarted(OsStorage& storage, const std::vector<process::ProcessIdentity>& started) {
  auto path = recordFile();
  if (!path) return common::fail(path.error());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // The key names and number types here must match what startedNebulas demands, or the next read
  // refuses the whole record.
  for (const auto& p : started) list.push_back({{"pid", p.pid}, {"startTime", p.start_time}, {"bootId", p.boot_id}});
  return storage.replace(*path, list.dump());
}

}  // namespace

common::Result<std::vector<process::ProcessIdentity>> startedNebulas(OsStorage& storage) {
  auto path = recordFile();
  if (!path) return common::fail(path.error());
  auto content = storage.read(*path);
  if (!content) return std::vector<process::ProcessIdentity>{};
  // With exceptions turned off, broken JSON gives a discarded value, which is not an array and so
  // takes the same error path.
  const auto doc = nlohmann::json::parse(*content, nullptr, false);
  const auto unreadable = [&] {
    return common::fail("parse " + *path + ": want a list of processes", common::ErrorKind::kInvalid);
  };
  if (!doc.is_array()) return unreadable();
  std::vector<process::ProcessIdentity> started;
  for (const auto& item : doc) {
    // A missing key falls back to a null value and fails its type test, so the reads below find
    // the kinds they expect. One bad item refuses the whole list.
    if (!item.is_object() || !item.value("pid", nlohmann::json()).is_number_integer() ||
        !item.value("startTime", nlohmann::json()).is_number_unsigned() ||
        !item.value("bootId", nlohmann::json()).is_string()) {
      return unreadable();
    }
    started.push_back({item["pid"].get<int>(), item["startTime"].get<std::uint64_t>(), item["bootId"].get<std::string>()});
  }
  return started;
}

common::Status recordStartedNebula(OsStorage& storage, int pid) {
  // The identity is taken first, so a pid that cannot be identified leaves the record untouched.
  auto identity = process::identifyProcess(pid);
  if (!identity) return common::fail(identity.error());
  auto started = startedNebulas(storage);
  if (!started) return common::fail(started.error());
  started->push_back(*identity);
  return storeStarted(storage, *started);
}

common::Status killOurNebulaProcesses(OsStorage& storage) {
  auto started = startedNebulas(storage);
  if (!started) {
    logging::Warningf("supervisor: could not read the record of started nebula processes: %v", started.error());
    // An unreadable record does not stop the kill, which goes on with no recorded processes.
    started = std::vector<process::ProcessIdentity>{};
  }
  auto nebula = file_storage::GetNebulaExecutableLocation();
  common::Status killed = process::KillNebulaProcesses(nebula.value_or(""), *started);
  // A failure of the kill itself takes precedence; the missing location is reported only when the
  // kill succeeded.
  if (!nebula && killed) killed = common::fail(common::errorf("locate our nebula: %w", nebula.error()));
  const auto running = process::stillRunning(*started);
  if (running != *started) {
    if (auto stored = storeStarted(storage, running); !stored) {
      logging::Warningf("supervisor: could not update the record of started nebula processes: %v", stored.error());
    }
  }
  return killed;
}

}  // namespace wardend::core
