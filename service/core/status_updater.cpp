/*
 * Encodes status facts as JSON records and fans them out to the registered client connections. The
 * typed senders first turn their payload into text, which then travels as the data string of an
 * outer record, so structured payloads are encoded twice. SendStatus is the one path to the
 * connections. It writes from a copy of the list, so adding, removing or counting writers does not
 * wait for a slow client.
 */
#include "service/core/status_updater.h"

#include <algorithm>

#include "common/format.h"
#include "common/protocol/json_codec.h"
#include "common/time_text.h"
#include "service/logging/logging.h"

namespace wardend::core {

using logging::Infof;
using logging::Warningf;

void StatusUpdater::AddStatusWriter(std::shared_ptr<ipc::Conn> conn) {
  std::scoped_lock lock(mutex_);
  status_writers_.push_back(std::move(conn));
}

void StatusUpdater::RemoveStatusWriter(const std::shared_ptr<ipc::Conn>& conn) { removeWriter(conn); }

// Matches by pointer and accepts a connection that is no longer listed: a failed write in
// SendStatus and a RemoveStatusWriter call may both drop the same one, and the later call finds
// nothing.
void StatusUpdater::removeWriter(const std::shared_ptr<ipc::Conn>& conn) {
  std::scoped_lock lock(mutex_);
  const auto it = std::find(status_writers_.begin(), status_writers_.end(), conn);
  if (it != status_writers_.end()) status_writers_.erase(it);
}

common::Status StatusUpdater::SendStatus(std::string_view source, std::string_view time,
                                         std::string_view updateType, std::string_view data) {
  common::protocol::UiStatusUpdate update{std::string(source), std::string(time), std::string(updateType),
                                  std::string(data)};
  // The typed senders pass an empty time and rely on this stamp.
  if (update.iso8601_time.empty()) update.iso8601_time = common::statusTime(std::chrono::system_clock::now());
  // Encoded once and before any write, so the writers all get the same bytes and an encoding
  // failure reaches none of them.
  auto encoded = common::protocol::encodeStatusUpdate(update);
  if (!encoded) {
    return std::unexpected(logging::Errorf("status_updater: marshal: %w", encoded.error()));
  }
  Infof("status_updater: sending status update: %s\n", *encoded);

  // The shared pointers in the copy keep each connection object alive through the loop even if
  // another thread removes it meanwhile. A connection added after the copy misses this update.
  std::vector<std::shared_ptr<ipc::Conn>> writers;
  {
    std::scoped_lock lock(mutex_);
    writers = status_writers_;
  }
  for (const auto& writer : writers) {
    // Writes run one after another, so stalled clients add up: three of them can hold this call
    // for about 6 seconds.
    auto written = writer->writeMessage(*encoded, kWriteDeadline);
    if (!written) {
      writer->close();
      // Takes mutex_ itself, which is not recursive, so it has to run outside the scope above. It
      // erases from the member list, not from the copy being walked.
      removeWriter(writer);
      Warningf("status_updater: dropped slow/closed writer: %v", written.error());
    }
  }
  return common::ok();
}

common::Status StatusUpdater::SendNebulaMsSinceEpoch(std::int64_t ms) {
  return SendStatus(common::protocol::kSourceSupervisor, "", common::protocol::kUpdateNebulaStartMsSinceEpoch,
                    std::to_string(ms));
}

common::Status StatusUpdater::SendPrimaryGateway(const common::protocol::PrimaryGatewayInfo& info) {
  auto encoded = common::protocol::encodePrimaryGateway(info);
  if (!encoded) {
    return std::unexpected(logging::Errorf("status_updater: marshal primaryGateway: %w", encoded.error()));
  }
  return SendStatus(common::protocol::kSourceSupervisor, "", common::protocol::kUpdatePrimaryGateway, *encoded);
}

common::Status StatusUpdater::checkTrustedNetworksFit(const std::vector<common::protocol::TrustedNetwork>& networks) {
  auto data = common::protocol::encodeTrustedNetworks(networks);
  if (!data) return std::unexpected(logging::Errorf("status_updater: marshal trustedNetworks: %w", data.error()));
  const common::protocol::UiStatusUpdate update{std::string(common::protocol::kSourceSupervisor),
                                        common::statusTime(std::chrono::system_clock::now()),
                                        std::string(common::protocol::kUpdateTrustedNetworks), *data};
  auto encoded = common::protocol::encodeStatusUpdate(update);
  if (!encoded) return std::unexpected(logging::Errorf("status_updater: marshal: %w", encoded.error()));
  // Measures the whole outer record, because quoting the inner JSON as a string adds escapes: each
  // quote in it takes two bytes. Exactly 65536 bytes still passes.
  if (encoded->size() > kMaxUpdateBytes) {
    return common::fail(common::sprintf("the trusted networks' report takes %d bytes, more than one update holds (%d)",
                                       encoded->size(), kMaxUpdateBytes),
                        common::ErrorKind::kInvalid);
  }
  return common::ok();
}

common::Status StatusUpdater::SendTrustedNetworks(const std::vector<common::protocol::TrustedNetwork>& networks) {
  auto encoded = common::protocol::encodeTrustedNetworks(networks);
  if (!encoded) {
    return std::unexpected(logging::Errorf("status_updater: marshal trustedNetworks: %w", encoded.error()));
  }
  return SendStatus(common::protocol::kSourceSupervisor, "", common::protocol::kUpdateTrustedNetworks, *encoded);
}

void StatusUpdater::closeAll() {
  std::vector<std::shared_ptr<ipc::Conn>> writers;
  {
    std::scoped_lock lock(mutex_);
    writers = status_writers_;
  }
  // Closed entries stay in the list. The lock is already released, so a thread that answers the
  // close with RemoveStatusWriter is not held up.
  for (const auto& writer : writers) writer->close();
}

std::size_t StatusUpdater::writerCount() const {
  std::scoped_lock lock(mutex_);
  return status_writers_.size();
}

}  // namespace wardend::core
