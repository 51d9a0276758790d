// Broadcasts status updates to every open client connection. Thread-safe: the
// lock guards only the list and is never held while writing to a connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/protocol/records.h"
#include "service/ipc/pipe.h"

namespace wardend::core {

class StatusUpdater {
 public:
  static constexpr std::chrono::milliseconds kWriteDeadline{2000};
  // The longest update a connection is sure to take in one message: the
  // send buffer every connection of the pipe is given.
  static constexpr std::size_t kMaxUpdateBytes = 65536;

  // Fails (kind invalid) when the report of these trusted networks would not
  // fit in one update, so a list is refused before it is stored rather than
  // failing every later report.
  [[nodiscard]] static common::Status checkTrustedNetworksFit(
      const std::vector<common::protocol::TrustedNetwork>& networks);

  void AddStatusWriter(std::shared_ptr<ipc::Conn> conn);
  // Removes the first entry that is this connection; others keep their order.
  void RemoveStatusWriter(const std::shared_ptr<ipc::Conn>& conn);

  // Sends one update to every writer in the order they were added. An empty
  // time is replaced by now. A writer whose write fails or passes the
  // deadline is closed and dropped; that is not an error of the update.
  [[nodiscard]] common::Status SendStatus(std::string_view source, std::string_view time,
                                          std::string_view updateType, std::string_view data);
  [[nodiscard]] common::Status SendNebulaMsSinceEpoch(std::int64_t ms);
  [[nodiscard]] common::Status SendPrimaryGateway(const common::protocol::PrimaryGatewayInfo& info);
  [[nodiscard]] common::Status SendTrustedNetworks(const std::vector<common::protocol::TrustedNetwork>& networks);

  // Closes every open connection (used when the server stops).
  void closeAll();
  std::size_t writerCount() const;

 private:
  void removeWriter(const std::shared_ptr<ipc::Conn>& conn);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<ipc::Conn>> status_writers_;
};

}  // namespace wardend::core
