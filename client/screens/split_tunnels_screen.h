// Route "/split-tunnels": the address ranges that bypass the tunnel for the
// current network, in stored order, with a field to add one and a delete
// button per range. What is typed is checked strictly (validateCidr) before
// anything is stored; a refused range shows its reason under the field and
// changes nothing. The new list is stored through SplitTunnelSettings and
// reaches the service with the next connect.
// Without a current network the screen only says so. UI thread only.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "client/models/connection_info.h"
#include "client/navigation/navigator.h"
#include "client/services/nebula_config/split_tunnel_settings.h"
#include "client/utils/broadcast.h"
#include "client/utils/state_holder.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace app {

class SettingsCard;

inline constexpr char kAddCidrLabel[] = "Add CIDR (e.g. 10.0.0.0/24)";

class SplitTunnelsScreen final : public QWidget {
 public:
  // All three outlive the screen.
  SplitTunnelsScreen(Navigator& navigator, const StateHolder<ConnectionInfo>& connection,
                     SplitTunnelSettings& settings, QWidget* parent = nullptr);

  bool busy() const { return busy_; }
  // The text under the field; empty when there is none.
  const QString& errorText() const { return error_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void redraw();
  void showRanges(const NetworkPtr& network);
  void applyFieldStyle();

  // Adds the field's trimmed text when it passes the check, then empties the
  // field; otherwise shows the reason.
  void onAdd(const NetworkPtr& network);
  // Stores the list; false when storing failed (reported as uncaught, not
  // shown), and the network keeps the list it had.
  bool persist(const NetworkPtr& network, std::vector<std::string> cidrs);
  void onRemove(const NetworkPtr& network, std::size_t position);

  Navigator& navigator_;
  const StateHolder<ConnectionInfo>& connection_;
  SplitTunnelSettings& settings_;
  bool busy_ = false;
  QString error_;
  // The page shown without a network, and the one shown with it.
  QWidget* no_network_;
  QWidget* content_;
  QLabel* intro_;
  QVBoxLayout* entries_;
  QLabel* empty_;
  QLineEdit* field_;
  QLabel* error_label_;
  QPushButton* add_;
  // The network and ranges the cards were drawn for.
  NetworkPtr shown_network_;
  std::vector<std::string> shown_;
  std::vector<SettingsCard*> cards_;
  Subscription connection_watch_;
};

}  // namespace app
