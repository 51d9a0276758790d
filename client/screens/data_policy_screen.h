// The data collection disclosure: the first-run gate before start-up, also
// reopened from the settings. Its button is enabled once the text has been
// scrolled to within 20 px of its end (when the screen asks for that), and
// stays enabled. UI thread only.
#pragma once

#include <QScrollArea>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

#include "client/services/auth/browser_launcher.h"
#include "client/services/auth/deployment_settings.h"

namespace app {

class FilledButton;

inline constexpr char kDataPolicyHeading[] = "Data Collection & Use Disclosure";
inline constexpr char kAcceptAndContinueLabel[] = "Accept & Continue";
inline constexpr char kDisclosureScrollBarName[] = "Scroll disclosure";
inline constexpr int kScrolledToEndMargin = 20;

// The disclosure's text, exactly as the user reads it.
QString dataPolicyText();

struct DataPolicyOptions {
  std::function<void()> onAccept = {};
  QString acceptLabel = {};
  bool requireScrollToEnd = true;
  // The maker's pages; without them the links open nothing and say so in
  // the log.
  std::optional<DataPolicyLinks> links = std::nullopt;
  BrowserLauncher openUrl = openInSystemBrowser;
};

class DataPolicyScreen final : public QWidget {
 public:
  explicit DataPolicyScreen(DataPolicyOptions options, QWidget* parent = nullptr);

  bool scrolledToEnd() const { return scrolled_to_end_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* buildLink(const QString& label, const std::string* address);
  void openLink(const QString& label, const std::string* address);
  void noteScrollPosition();
  void markScrolledToEnd();
  void updateAcceptEnabled();
  void checkWholeTextVisible();

  DataPolicyOptions options_;
  QScrollArea* scroll_;
  FilledButton* accept_;
  bool scrolled_to_end_ = false;
};

}  // namespace app
