// The tunnel states the screens show, each with its label, Material icon name
// and badge colours (ARGB). Members are told apart by kind. The fixed states
// are single shared values; every error state is a value of its own, so
// isIdenticalTo() tells a repeated fixed state from a fresh error. A plain
// value, copied freely; UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace app {

enum class VpnStateKind {
  connected,
  notConnected,
  connecting,
  disconnecting,
  commsDisconnected,
  inTrustedNetwork,
  reconnecting,
  noNetworkAvailable,
  tunnelUnavailable,
  error,
  unknown,
};

class VpnState {
 public:
  static VpnState connected();
  static VpnState notConnected();
  static VpnState connecting();
  static VpnState disconnecting();
  static VpnState commsDisconnected();
  static VpnState inTrustedNetwork();
  static VpnState reconnecting();
  static VpnState noNetworkAvailable();
  static VpnState tunnelUnavailable();
  static VpnState unknown();
  // A new error value on each call.
  static VpnState error();

  // The state a service state text selects, compared without regard to
  // case; a text outside the table is an error.
  static VpnState fromServiceText(std::string_view text);

  VpnStateKind kind() const { return data_->kind; }
  bool is(VpnStateKind kind) const { return data_->kind == kind; }
  // "VpnConnected", "VpnError", ...: for log lines.
  const std::string& kindName() const { return data_->kind_name; }
  const std::string& label() const { return data_->label; }
  const std::string& icon() const { return data_->icon; }
  std::uint32_t color() const { return data_->color; }
  std::uint32_t textColor() const { return data_->text_color; }

  bool isIdenticalTo(const VpnState& other) const { return data_ == other.data_; }

  struct Data {
    VpnStateKind kind;
    std::string kind_name;
    std::string label;
    std::string icon;
    std::uint32_t color;
    std::uint32_t text_color;
  };

 private:
  explicit VpnState(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
  static VpnState shared(VpnStateKind kind);

  std::shared_ptr<const Data> data_;
};

}  // namespace app
