// The root of the client: three stages that only move forward — the data
// policy gate, start-up (creating every service, waiting for the supervisor
// service) and the ready application with its navigator. UI thread only.
#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStackedWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/app/hardware_check.h"
#include "client/app/platform_ex.h"
#include "client/app/startup_services.h"
#include "client/screens/init_screen.h"
#include "client/services/auth/deployment_settings.h"
#include "client/services/storage/preferences_store.h"
#include "client/tray/taskbar.h"
#include "client/utils/broadcast.h"

namespace app {

class Navigator;
class AppCommandsProvider;
class TrayMenuBridge;

inline constexpr char kHardwareWarning[] =
    "Halcyra Access may not run properly on a machine with less than 8GB RAM and 4 processor cores.\n\n"
    "If you continue to use this application, you may experience slow performance and instability.";
inline constexpr char kContinueAnywayLabel[] = "Continue Anyway";

// A pause of the calling task on the event loop.
QCoro::Task<> eventLoopPause(std::chrono::milliseconds delay);

struct MainAppOptions {
  common::module_messages::BinaryMessenger* messenger = nullptr;
  std::shared_ptr<PreferencesStore> preferences = {};
  // Keys the policy acceptance: $USER, else "unknown".
  std::string userName = {};
  std::unique_ptr<StartupServices> services = {};
  ServiceRegistry* registry = nullptr;
  std::optional<DataPolicyLinks> policyLinks = std::nullopt;
  std::function<HardwareFacts()> readHardware = readHardwareFacts;
  // An asynchronous pause of start-up's task; tests make time pass at will.
  std::function<QCoro::Task<>(std::chrono::milliseconds)> pause = eventLoopPause;
  std::function<void()> openServicesManager = {};
  // Ends the program; not cancellable.
  std::function<void()> exitApplication = {};
  // The window the root lives in; null means the root's own top level.
  QWidget* window = nullptr;
  // Started by the login's autostart entry: the window stays hidden.
  bool startedAtLogin = false;
  TaskbarPresence taskbar = systemTaskbarPresence();
};

class MainApp final : public QStackedWidget {
 public:
  enum class Stage { policyGate, starting, ready };

  explicit MainApp(MainAppOptions options, QWidget* parent = nullptr);
  ~MainApp() override;

  Stage stage() const { return stage_; }
  // Null before the ready stage.
  Navigator* navigator() const { return navigator_; }
  const PlatformEx* platform() const { return platform_.get(); }
  const InitScreenSettings& initScreenSettings() const { return init_settings_; }
  // Null before the ready stage; there is no tray icon or menu bar then either.
  WindowVisibilityController* windowVisibility() const { return visibility_.get(); }
  TrayMenuBridge* tray() const { return tray_.get(); }

  static std::string dataPolicyAcceptanceKey(const std::string& userName);

 private:
  void loadInitialState();
  void onDataPolicyAccepted();
  void enterStarting();
  QCoro::Task<> initServices();
  QCoro::Task<> runInitServices();
  void showInitMessage(const QString& message);
  void showInitSettings(InitScreenSettings settings);
  QCoro::Task<> getUserAcknowledgementToMessage();
  void enterReady();
  void showAbout(Navigator& navigator);

  MainAppOptions options_;
  Stage stage_ = Stage::policyGate;
  InitScreenSettings init_settings_{.message = "Starting..."};
  InitScreen* init_screen_ = nullptr;
  Navigator* navigator_ = nullptr;
  std::shared_ptr<PlatformEx> platform_;
  std::unique_ptr<ClientSession> session_;
  std::unique_ptr<WindowVisibilityController> visibility_;
  std::unique_ptr<AppCommandsProvider> commands_;
  std::unique_ptr<TrayMenuBridge> tray_;
  // Start-up's coroutine checks it after every wait: the root may be gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app
