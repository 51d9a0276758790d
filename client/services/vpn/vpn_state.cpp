/*
 * Holds the display data for each tunnel state and the table that turns the service's texts into
 * states. dataOf() is the single source of names, icons and colours; shared() builds one value per
 * kind from it on first use, and the functions for the fixed states return values pointing to that
 * same data. error() goes round this cache and allocates anew. fromServiceText() searches the
 * table and ends in error() when nothing matches.
 */
#include "client/services/vpn/vpn_state.h"

#include <QString>

#include <array>
#include <utility>

#include "common/protocol/records.h"

namespace app {
namespace {

// Alpha is the top byte, so FF makes these opaque. kRed marks three kinds: commsDisconnected,
// noNetworkAvailable and error.
constexpr std::uint32_t kBlack = 0xFF000000;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;
constexpr std::uint32_t kRed = 0xFFF44336;

// Values follow the field order of Data: kind, log name, label, icon, colour, text colour. There
// is no default case: a new kind needs its own, since getting past the switch is undefined
// behaviour.
VpnState::Data dataOf(VpnStateKind kind) {
  switch (kind) {
    case VpnStateKind::connected:
      return {kind, "VpnConnected", "Connected", "shield", 0xFF6AFF00, kBlack};
    case VpnStateKind::notConnected:
      return {kind, "VpnNotConnected", "Not Connected", "shield_outlined", 0xFFCDCDCD, kBlack};
    case VpnStateKind::connecting:
      return {kind, "VpnConnecting", "Connecting", "hourglass_top", 0xFF52C401, kBlack};
    case VpnStateKind::disconnecting:
      return {kind, "VpnDisconnecting", "Disconnecting", "hourglass_top", 0xFF858585, kWhite};
    case VpnStateKind::commsDisconnected:
      return {kind, "VpnCommsDisconnected", "Comms Disconnected", "link_off", kRed, kWhite};
    case VpnStateKind::inTrustedNetwork:
      return {kind, "VpnInTrustedNetwork", "Trusted Network", "home_outlined", 0xFF448AFF, kWhite};
    case VpnStateKind::reconnecting:
      return {kind, "VpnReconnecting", "Reconnecting", "sync", 0xFF858585, kWhite};
    case VpnStateKind::noNetworkAvailable:
      return {kind, "VpnNoNetworkAvailable", "No Network", "wifi_off", kRed, kWhite};
    case VpnStateKind::tunnelUnavailable:
      return {kind, "VpnTunnelUnavailable", "Tunnel Unavailable", "block", 0xFFFF9800, kWhite};
    case VpnStateKind::error:
      return {kind, "VpnError", "Error", "error_outline", kRed, kWhite};
    case VpnStateKind::unknown:
      return {kind, "VpnUnknownState", "Unknown", "help_outline", 0xFF9E9E9E, kWhite};
  }
  std::unreachable();
}

struct ServiceText {
  std::string_view text;
  VpnStateKind kind;
};

// Texts have to be lower case, because the input is lower-cased before the comparison. error and
// unknown have no row, so the word "unknown" from the service gives an error state.
constexpr std::array<ServiceText, 9> kServiceTexts{{
    {common::protocol::kStateConnected, VpnStateKind::connected},
    {common::protocol::kStateNotConnected, VpnStateKind::notConnected},
    {common::protocol::kStateConnecting, VpnStateKind::connecting},
    {common::protocol::kStateDisconnecting, VpnStateKind::disconnecting},
    {"comms disconnected", VpnStateKind::commsDisconnected},  // the client's own; the service never sends it
    {common::protocol::kStateTrustedNetwork, VpnStateKind::inTrustedNetwork},
    {common::protocol::kStateReconnecting, VpnStateKind::reconnecting},
    {common::protocol::kStateNoNetworkAvailable, VpnStateKind::noNetworkAvailable},
    {common::protocol::kStateTunnelUnavailable, VpnStateKind::tunnelUnavailable},
}};

}  // namespace

VpnState VpnState::shared(VpnStateKind kind) {
  // The size and the casts rely on the enumerators running from 0 (connected) to 10 (unknown)
  // without gaps. A twelfth kind needs a larger array, or kShared would be indexed past its end.
  static const std::array<std::shared_ptr<const Data>, 11> kShared = [] {
    std::array<std::shared_ptr<const Data>, 11> all;
    for (std::size_t i = 0; i < all.size(); ++i) {
      all[i] = std::make_shared<const Data>(dataOf(static_cast<VpnStateKind>(i)));
    }
    return all;
  }();
  return VpnState(kShared[static_cast<std::size_t>(kind)]);
}

VpnState VpnState::connected() { return shared(VpnStateKind::connected); }
VpnState VpnState::notConnected() { return shared(VpnStateKind::notConnected); }
VpnState VpnState::connecting() { return shared(VpnStateKind::connecting); }
VpnState VpnState::disconnecting() { return shared(VpnStateKind::disconnecting); }
VpnState VpnState::commsDisconnected() { return shared(VpnStateKind::commsDisconnected); }
VpnState VpnState::inTrustedNetwork() { return shared(VpnStateKind::inTrustedNetwork); }
VpnState VpnState::reconnecting() { return shared(VpnStateKind::reconnecting); }
VpnState VpnState::noNetworkAvailable() { return shared(VpnStateKind::noNetworkAvailable); }
VpnState VpnState::tunnelUnavailable() { return shared(VpnStateKind::tunnelUnavailable); }
VpnState VpnState::unknown() { return shared(VpnStateKind::unknown); }
// A separate allocation gives each error its own pointer, which is what isIdenticalTo() compares;
// copies of one error stay identical.
VpnState VpnState::error() { return VpnState(std::make_shared<const Data>(dataOf(VpnStateKind::error))); }

VpnState VpnState::fromServiceText(std::string_view text) {
  // Unicode lower-casing, as the service's texts are UTF-8.
  const std::string lower = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
  for (const auto& entry : kServiceTexts) {
    // "Comms Disconnected" becomes "comms disconnected" and matches the fifth row; "up" matches
    // none and falls through to error().
    if (entry.text == lower) return shared(entry.kind);
  }
  return error();
}

}  // namespace app
