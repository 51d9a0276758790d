// Shown once the supervisor service's pipe broke: the only way on is to end
// the program and start it again. UI thread only.
#pragma once

#include <QWidget>

#include <functional>

namespace app {

inline constexpr char kLostConnectionText[] =
    "Vantri Background Service connection lost.\n\nYou must close the application and start again to reconnect.";
inline constexpr char kCloseApplicationLabel[] = "Close Application";

class LostConnectionScreen final : public QWidget {
 public:
  // `exitApplication` ends the program; it is not asked whether it may.
  explicit LostConnectionScreen(std::function<void()> exitApplication, QWidget* parent = nullptr);
};

}  // namespace app
