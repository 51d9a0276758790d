/*
 * Keeps the service's current state in one mutex-guarded record and has a single loop write it to
 * disk. State reports only change the record and wake the loop, so a slow disk does not hold up
 * the reporter. The loop copies the record under the lock and writes the copy with the lock
 * released.
 */
#include "service/core/heartbeat.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/posix_file.h"
#include "common/time_text.h"
#include "service/file_storage/storage.h"
#include "service/logging/logging.h"

namespace wardend::core {

namespace {

constexpr unsigned kHealthMode = 0755;
// Readable by the diagnostics tool and by support reading the folder.
constexpr unsigned kHeartbeatMode = 0644;

}  // namespace

std::string heartbeatJson(const HeartbeatRecord& record) {
  // The ordered variant keeps keys as inserted; plain nlohmann::json would sort them by name.
  nlohmann::ordered_json json;
  json["version"] = record.version;
  json["build"] = record.build;
  json["pid"] = record.pid;
  json["state"] = record.state;
  json["stateChangedAt"] = common::utcTimeTrimmed(record.state_changed_at);
  return json.dump(2) + "\n";
}

common::Result<std::string> heartbeatFileLocation() {
  auto root = file_storage::GetPersistentStorageDirectory();
  if (!root) return root;
  const std::string dir = *root + "/health";
  if (auto made = common::makeFolders(dir, kHealthMode); !made) return std::unexpected(made.error());
  return dir + "/supervisor-heartbeat.json";
}

Heartbeat::Heartbeat(std::string state, std::chrono::milliseconds interval,
                     std::function<void(const common::Status&)> written)
    : interval_(interval), written_(std::move(written)) {
  record_ = HeartbeatRecord{HX_VERSION, HX_BUILD_NUMBER, static_cast<std::int64_t>(::getpid()), std::move(state),
                            std::chrono::system_clock::now()};
}

void Heartbeat::stateReported(const std::string& state) {
  {
    std::scoped_lock lock(mutex_);
    // A repeat must leave state_changed_at alone, since that is the time the state began.
    if (state == record_.state) return;
    record_.state = state;
    record_.state_changed_at = std::chrono::system_clock::now();
    pending_ = true;
  }
  changed_.notify_all();
}

void Heartbeat::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    const HeartbeatRecord record = record_;
    // Cleared before unlocking, so a change reported during the write sets it again and the wait
    // below returns at once. Several changes during one write end in a single further write, of
    // the latest state.
    pending_ = false;
    lock.unlock();
    write(record);
    lock.lock();
    // Woken by a change, by the interval, or by the stop; a change reported
    // just before the stop still goes out.
    changed_.wait_for(lock, stop, interval_, [this] { return pending_; });
    // With a change pending at the stop, the loop goes round once more, then finds nothing pending
    // and returns.
    if (stop.stop_requested() && !pending_) return;
  }
}

void Heartbeat::write(const HeartbeatRecord& record) const {
  // Looked up anew for each write, so a failure here costs one heartbeat and the next can still
  // succeed.
  auto path = heartbeatFileLocation();
  common::Status done = path ? common::replaceFile(*path, heartbeatJson(record), kHeartbeatMode)
                             : common::Status(std::unexpected(path.error()));
  if (!done) logging::Warningf("supervisor: heartbeat not written: %v", done.error());
  if (written_) written_(done);
}

}  // namespace wardend::core
