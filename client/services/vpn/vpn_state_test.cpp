/*
 * Pins down the mapping from service text to state, the display data of each state, and which
 * values count as identical. The first two tests walk tables of rows, and SCOPED_TRACE names the
 * row in a failure, since the expectations in the loop are the same for each. The last test
 * compares values by identity, which the kind and label checks cannot see.
 */
#include "client/services/vpn/vpn_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace app {
namespace {

// Covers each text in the lookup table, with mixed and upper case for some. The last three rows
// match nothing and must give error: an unlisted word, an empty text, and a longer failure message
// from the service.
TEST(VpnStateTest, ServiceTextsSelectTheirStateWithoutRegardToCase) {
  struct Row {
    const char* text;
    VpnStateKind kind;
    const char* label;
  };
  const std::vector<Row> rows = {
      {"connected", VpnStateKind::connected, "Connected"},
      {"Connected", VpnStateKind::connected, "Connected"},
      {"CONNECTED", VpnStateKind::connected, "Connected"},
      {"not connected", VpnStateKind::notConnected, "Not Connected"},
      {"connecting", VpnStateKind::connecting, "Connecting"},
      {"disconnecting", VpnStateKind::disconnecting, "Disconnecting"},
      {"comms disconnected", VpnStateKind::commsDisconnected, "Comms Disconnected"},
      {"Trusted Network", VpnStateKind::inTrustedNetwork, "Trusted Network"},
      {"reconnecting", VpnStateKind::reconnecting, "Reconnecting"},
      {"no network available", VpnStateKind::noNetworkAvailable, "No Network"},
      {"tunnel unavailable", VpnStateKind::tunnelUnavailable, "Tunnel Unavailable"},
      {"up", VpnStateKind::error, "Error"},
      {"", VpnStateKind::error, "Error"},
      {"supervisor: failed to install routes: permission denied", VpnStateKind::error, "Error"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    VpnState state = VpnState::fromServiceText(row.text);
    EXPECT_EQ(state.kind(), row.kind);
    EXPECT_EQ(state.label(), row.label);
  }
}

// The expected colours are written out as literals, so a change to a shared constant such as kRed
// shows up here in each state that uses it. A new kind needs a row of its own; nothing here fails
// if one is left out.
TEST(VpnStateTest, EachStateCarriesItsIconAndBadgeColours) {
  struct Row {
    VpnState state;
    const char* kind_name;
    const char* icon;
    std::uint32_t color;
    std::uint32_t text_color;
  };
  const std::vector<Row> rows = {
      {VpnState::connected(), "VpnConnected", "shield", 0xFF6AFF00, 0xFF000000},
      {VpnState::notConnected(), "VpnNotConnected", "shield_outlined", 0xFFCDCDCD, 0xFF000000},
      {VpnState::connecting(), "VpnConnecting", "hourglass_top", 0xFF52C401, 0xFF000000},
      {VpnState::disconnecting(), "VpnDisconnecting", "hourglass_top", 0xFF858585, 0xFFFFFFFF},
      {VpnState::commsDisconnected(), "VpnCommsDisconnected", "link_off", 0xFFF44336, 0xFFFFFFFF},
      {VpnState::inTrustedNetwork(), "VpnInTrustedNetwork", "home_outlined", 0xFF448AFF, 0xFFFFFFFF},
      {VpnState::reconnecting(), "VpnReconnecting", "sync", 0xFF858585, 0xFFFFFFFF},
      {VpnState::noNetworkAvailable(), "VpnNoNetworkAvailable", "wifi_off", 0xFFF44336, 0xFFFFFFFF},
      {VpnState::tunnelUnavailable(), "VpnTunnelUnavailable", "block", 0xFFFF9800, 0xFFFFFFFF},
      {VpnState::error(), "VpnError", "error_outline", 0xFFF44336, 0xFFFFFFFF},
      {VpnState::unknown(), "VpnUnknownState", "help_outline", 0xFF9E9E9E, 0xFFFFFFFF},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind_name);
    EXPECT_EQ(row.state.kindName(), row.kind_name);
    EXPECT_EQ(row.state.icon(), row.icon);
    EXPECT_EQ(row.state.color(), row.color);
    EXPECT_EQ(row.state.textColor(), row.text_color);
  }
}

// Identity compares the data pointers, not the contents. A state found by text must therefore be
// the same object as the one from the named function, while two errors with equal contents must
// differ.
TEST(VpnStateTest, FixedStatesAreSharedAndEveryErrorIsNew) {
  EXPECT_TRUE(VpnState::fromServiceText("connected").isIdenticalTo(VpnState::connected()));
  EXPECT_TRUE(VpnState::connected().isIdenticalTo(VpnState::connected()));
  EXPECT_FALSE(VpnState::connected().isIdenticalTo(VpnState::connecting()));
  EXPECT_FALSE(VpnState::fromServiceText("up").isIdenticalTo(VpnState::fromServiceText("up")));
  EXPECT_FALSE(VpnState::error().isIdenticalTo(VpnState::error()));
}

}  // namespace
}  // namespace app
