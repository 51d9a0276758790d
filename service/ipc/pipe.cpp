/*
 * Keeps the connection counts and splits long writes into messages, the parts of the pipe that
 * need no socket calls. ConnectionQuota holds a total and a count per user under one mutex, and
 * each successful acquire is to be paired with one release.
 */
#include "service/ipc/pipe.h"

#include <algorithm>
#include <cstdlib>

#include "common/format.h"

namespace wardend::ipc {

std::string defaultPipePath() {
  const char* path = std::getenv("VANTRI_SUPERVISOR_PIPE");
  if (path != nullptr && *path != '\0') return path;
  return "/run/ai.korvane.supervisor";
}

common::Result<std::unique_ptr<Listener>> Listen(const std::string& path) { return Listen(path, systemPeerPolicy()); }

common::Status ConnectionQuota::acquire(std::uint32_t uid) {
  std::scoped_lock lock(mutex_);
  if (total_ >= limits_.total) {
    return common::fail(common::sprintf("%d connections open in total (limit %d)", total_, limits_.total),
                        common::ErrorKind::kPermission);
  }
  // Reached after the total check, so a refusal there adds no map entry; a new user starts at
  // zero.
  std::size_t& mine = by_user_[uid];
  if (mine >= limits_.per_user) {
    return common::fail(common::sprintf("%d connections of this user open (limit %d)", mine, limits_.per_user),
                        common::ErrorKind::kPermission);
  }
  ++mine;
  ++total_;
  return common::ok();
}

void ConnectionQuota::release(std::uint32_t uid) {
  std::scoped_lock lock(mutex_);
  auto it = by_user_.find(uid);
  if (it == by_user_.end()) return;
  // Dropping the entry at zero keeps the map from growing with every uid that ever connected.
  if (--it->second == 0) by_user_.erase(it);
  --total_;
}

std::size_t ConnectionQuota::open() const {
  std::scoped_lock lock(mutex_);
  return total_;
}

common::Status writeChunked(Conn& conn, std::string_view bytes, std::size_t chunk, std::chrono::milliseconds deadline) {
  // A zero step would never advance the loop below.
  if (chunk == 0) return common::fail("pipe: chunk size must be positive", common::ErrorKind::kInvalid);
  using Clock = std::chrono::steady_clock;
  // Fixed once, so the chunks share one time budget.
  const Clock::time_point end = Clock::now() + deadline;
  for (std::size_t offset = 0; offset < bytes.size(); offset += chunk) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    // Ten bytes with a chunk of 4 go out as 4, 4 and 2.
    const std::size_t size = std::min(chunk, bytes.size() - offset);
    if (auto sent = conn.writeMessage(bytes.substr(offset, size), std::max(left, std::chrono::milliseconds(0)));
        !sent) {
      return common::fail(
          common::errorf("pipe: write of bytes %d..%d of %d: %w", offset, offset + size, bytes.size(), sent.error()));
    }
  }
  return common::ok();
}

}  // namespace wardend::ipc
