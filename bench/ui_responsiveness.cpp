// The real tessaro_ui against the lab, measured as a person meets it on a
// virtual display in hx-client, through the accessibility bus: process start
// to first frame with the data policy already accepted, the power button
// pressed to the badge drawn as "Connected" (and how much of it follows the
// service's own "connected"), and the idle client's resident memory and
// processor time while connected. Before the lab, without root: the
// diagnostics screen itself in this process (offscreen unless
// QT_QPA_PLATFORM is set), its console fed 100,000 progress lines by a
// stand-in tool at rising rates: the highest rate it takes without the
// window missing a frame, and the resident memory after the lines; and the
// program's tray menu over state holders: a tunnel state change to the menu
// rebuilt with its icon, and resident memory after 10 and 1,000 changes.
//   ui_responsiveness   (the lab part needs root)
#include <unistd.h>

#include <QApplication>
#include <QAction>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/lab_bench.h"
#include "client/screens/diagnostics_screen.h"
#include "client/services/diagnostics/diagnostics_test_support.h"
#include "client/tray/app_commands_provider.h"
#include "client/tray/tray_icon_renderer.h"
#include "client/tray/tray_menu_bridge.h"
#include "lab/ui_driver/tessaro_window.h"
#include "service/core/nebula_supervision.h"

namespace {

using namespace lab::ui;
using namespace std::chrono_literals;
using bench::median;

constexpr int kStarts = 10;
constexpr int kPresses = 5;
constexpr auto kIdle = 60s;

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

long residentKib(pid_t pid) {
  std::istringstream status(lab::readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// User plus system time of the process, in seconds.
double cpuSeconds(pid_t pid) {
  const std::string stat = lab::readFile("/proc/" + std::to_string(pid) + "/stat");
  // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::atol(field.c_str());
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

constexpr long long kFloodLines = 100'000;
constexpr double kFrameMs = 1000.0 / 60;
// Rates in lines a second; 0 is as fast as the stand-in can print.
constexpr long long kFloodRates[] = {5'000, 10'000, 20'000, 50'000, 100'000, 0};

struct ConsoleRun {
  bool finished = false;
  std::size_t lines = 0;
  double linesPerSecond = 0;
  int missedFrames = 0;
  double longestGapMs = 0;
  // With the screen still holding its console.
  long residentKib = 0;
};

// One run of the real diagnostics screen against the stand-in flooding its
// console. A frame clock ticks every 16 ms and asks for a repaint; a gap
// between two ticks of more than two frames means the window missed one.
ConsoleRun floodConsole(long long rate) {
  app::testing::StandIn standIn;
  standIn.step("flood", std::to_string(kFloodLines) + " " + std::to_string(rate))
      .out(R"({"success": true, "bundlePath": "/tmp/Vantri/VT_Acc_bench.vtdiag"})")
      .exitWith(0);
  app::Navigator navigator(
      app::RouteTable{{"/diagnostics",
                       [&standIn](app::Navigator& shown, const auto&) {
                         return new app::DiagnosticsScreen(shown, {.program = QString::fromUtf8(STAND_IN_PROGRAM),
                                                                   .environment = standIn.environment(),
                                                                   .reveal = [](const QString&) {}});
                       }}},
      "/diagnostics");
  auto& screen = *static_cast<app::DiagnosticsScreen*>(navigator.currentWidget());
  navigator.resize(600, 440);
  navigator.show();

  ConsoleRun run;
  QElapsedTimer clock;
  clock.start();
  double firstLineMs = -1;
  double lastTickMs = -1;
  QTimer frames;
  frames.setTimerType(Qt::PreciseTimer);
  frames.setInterval(16);
  QObject::connect(&frames, &QTimer::timeout, &screen, [&] {
    const double now = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (firstLineMs < 0 && screen.linesReceived() > 0) firstLineMs = now;
    if (firstLineMs >= 0 && lastTickMs >= 0 && !screen.finished()) {
      const double gap = now - lastTickMs;
      run.longestGapMs = std::max(run.longestGapMs, gap);
      if (gap > 2 * kFrameMs) run.missedFrames += static_cast<int>(gap / kFrameMs) - 1;
    }
    lastTickMs = now;
    screen.console()->viewport()->update();
  });
  frames.start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!screen.finished() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  const double endMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  run.finished = screen.finished();
  run.lines = screen.linesReceived();
  QCoreApplication::processEvents();
  run.residentKib = residentKib(getpid());
  // From the first frame that saw lines; a flood that fits before that
  // frame counts from the tool's start.
  const double fromMs = firstLineMs >= 0 && endMs > firstLineMs ? firstLineMs : 0;
  if (endMs > fromMs) run.linesPerSecond = static_cast<double>(run.lines) / ((endMs - fromMs) / 1000);
  return run;
}

bool measureConsole() {
  const long before = residentKib(getpid());
  std::printf("diagnostics console (this process, %s), %lld progress lines from a stand-in tool per run\n",
              qPrintable(QGuiApplication::platformName()), kFloodLines);
  long long clean = -1;
  long largest = 0;
  for (long long rate : kFloodRates) {
    const ConsoleRun run = floodConsole(rate);
    if (!run.finished || run.lines != static_cast<std::size_t>(kFloodLines)) {
      std::fprintf(stderr, "ui: console run at %lld lines/s: %zu lines, %s\n", rate, run.lines,
                   run.finished ? "finished" : "did not finish");
      return false;
    }
    std::printf("  offered %s: took %.0f lines/s, %d frames missed, longest gap between frames %.1f ms\n",
                rate == 0 ? "at once" : (std::to_string(rate) + " lines/s").c_str(), run.linesPerSecond,
                run.missedFrames, run.longestGapMs);
    if (run.missedFrames == 0) {
      clean = std::max(clean, rate == 0 ? static_cast<long long>(run.linesPerSecond) : rate);
    }
    largest = std::max(largest, run.residentKib);
  }
  if (clean < 0) {
    std::printf("  lines per second without a missed frame: none of the rates offered\n");
  } else {
    std::printf("  lines per second without a missed frame: %lld\n", clean);
  }
  std::printf("  resident memory after the lines, the screen still shown: at most %.1f MB (%.1f MB before the first "
              "screen)\n",
              largest / 1024.0, before / 1024.0);
  return true;
}

// The program's own command list and tray menu over state holders: each
// tunnel state change until the tray menu is rebuilt with its state's icon.
constexpr int kTrayChanges = 100;
const app::VpnState kTrayStates[] = {app::VpnState::connecting(), app::VpnState::connected(),
                                     app::VpnState::disconnecting(), app::VpnState::notConnected()};

bool measureTray() {
  app::StateHolder<app::VpnUiState> vpn{app::VpnUiState{}};
  app::StateHolder<app::AuthState> auth{app::AuthState{app::AuthAuthorized{}}};
  app::StateHolder<bool> visible{true};
  app::StateHolder<app::ConnectionInfo> connection{app::ConnectionInfo{}};
  app::AppCommandsProvider commands({.vpnUiState = &vpn, .authState = &auth, .windowVisible = &visible,
                                     .currentConnection = &connection, .betaFeatures = false},
                                    app::AppCommandActions{.toggleConnection = [] {}, .showWindow = [] {},
                                                           .hideWindow = [] {}, .quit = [] {}, .showAbout = {}});
  QTemporaryDir icons;
  app::TrayIconRenderer renderer(icons.path() + "/icons");
  app::TrayMenuBridge tray({.commands = &commands, .navigator = {}, .window = nullptr, .renderer = &renderer,
                            .icon = QIcon()});
  // Rebuilt: the first entry names the new state and carries its icon.
  auto rebuiltFor = [&](const app::VpnState& state) {
    const QList<QAction*> entries = tray.menu()->actions();
    return !entries.isEmpty() && entries.front()->text() == QString::fromStdString(state.label()) &&
           !entries.front()->icon().isNull();
  };
  auto change = [&](int i) {
    const app::VpnState& state = kTrayStates[static_cast<std::size_t>(i) % std::size(kTrayStates)];
    vpn.setState(app::VpnUiState{.vpnState = state, .ip = "", .elapsedSecsSinceConnect = 0});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!rebuiltFor(state) && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return rebuiltFor(state);
  };

  std::vector<double> rebuilds;
  long afterTen = 0;
  for (int i = 0; i < 1000; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!change(i)) {
      std::fprintf(stderr, "ui: the tray menu was not rebuilt for change %d\n", i);
      return false;
    }
    if (i < kTrayChanges) {
      rebuilds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    if (i == 9) afterTen = residentKib(getpid());
  }
  const long afterThousand = residentKib(getpid());
  const double growthMb = static_cast<double>(afterThousand - afterTen) / 1024.0;
  std::printf("tray menu (this process)\n");
  std::printf("  tunnel state change -> tray menu rebuilt with its icon: median %.2f ms over %d changes\n",
              median(rebuilds), kTrayChanges);
  std::printf("  resident memory after 10 state changes %.1f MB, after 1,000 %.1f MB: growth %.2f MB (target <= 1: %s)\n",
              afterTen / 1024.0, afterThousand / 1024.0, growthMb, growthMb <= 1.0 ? "meets" : "MISSES");
  return true;
}

bool measureInProcess(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  return measureConsole() && measureTray();
}

bool report(const char* what, const common::Status& done) {
  if (!done) std::fprintf(stderr, "ui: %s: %s\n", what, done.error().message().c_str());
  return static_cast<bool>(done);
}

common::Status shown(const common::Result<Element>& found) {
  if (!found) return common::fail(found.error());
  return common::ok();
}

const char* verdict(bool met) { return met ? "meets" : "MISSES"; }

int run() {
  lab::LabWorld world(HX_BIN_DIR, HX_LAB_SCRIPT);
  if (!bench::startLab(world, "ui")) return 1;
  UiSession session({HX_BIN_DIR, world.labDir(), world.pipePath(), world.scratch() + "/ui"});
  if (!report("desktop", session.startDesktop())) return 1;
  auto driver = Driver::connect();
  if (!report("accessibility bus", driver ? common::ok() : common::fail(driver.error()))) return 1;
  TessaroWindow window(**driver, session, "");

  // The policy is accepted once through the window; the starts measured
  // below find it in the preferences and go on to sign-in.
  if (!report("start", session.startProgram()) || !report("attach", window.attach(within(60s))) ||
      !report("data policy", window.acceptPolicy(within(60s))) ||
      !report("sign-in screen", window.passStartUp(within(60s)))) {
    return 1;
  }
  session.stopProgram();

  std::vector<double> firstFrames, toSignIn;
  for (int start = 0; start < kStarts; ++start) {
    if (!report("start", session.startProgram())) return 1;
    auto line = session.waitForOutput("First frame shown after", within(60s));
    if (!line) {
      report("first frame", common::fail(line.error()));
      return 1;
    }
    firstFrames.push_back(std::atof(line->first.c_str() + std::string("First frame shown after ").size()));
    if (!report("attach", window.attach(within(60s)))) return 1;
    if (!report("sign-in screen", window.passStartUp(within(60s)))) return 1;
    toSignIn.push_back(msBetween(session.programStarted(), Clock::now()));
    session.stopProgram();
  }

  if (!report("start", session.startProgram()) || !report("attach", window.attach(within(60s))) ||
      !report("sign-in", window.signIn(within(120s)))) {
    return 1;
  }
  auto& service = world.client();
  std::vector<double> pressToBadge, beyondService;
  // Press 0 warms up (the first connect assembles the network's files).
  for (int press = 0; press <= kPresses; ++press) {
    auto badge = window.find(Role::any, kNotConnected, within(60s));
    auto power = window.find(Role::pushButton, kConnectButton, within(60s));
    if (!report("connect screen", shown(badge)) || !report("connect screen", shown(power))) return 1;
    auto serviceConnected = std::async(std::launch::async, [&service] {
      const std::string state = service.stateUntil("connected", 60s);
      return std::pair(state, Clock::now());
    });
    const auto pressed = Clock::now();
    if (!report("press Connect", power->press())) return 1;
    const bool drawn = (*driver)->waitUntil([&] { return badge->name() == kConnected; }, within(60s));
    const auto badgeAt = Clock::now();
    const auto [state, serviceAt] = serviceConnected.get();
    if (!drawn || state != "connected") {
      std::fprintf(stderr, "ui: press %d: badge %s, service \"%s\"\n", press, badge->name().c_str(), state.c_str());
      return 1;
    }
    if (press > 0) {
      pressToBadge.push_back(msBetween(pressed, badgeAt));
      beyondService.push_back(msBetween(serviceAt, badgeAt));
    }
    if (press == kPresses) break;
    if (!report("disconnect", window.pressPower(kDisconnectButton, kNotConnected, within(60s)))) return 1;
    if (service.stateUntil("not connected", 60s) != "not connected") {
      std::fprintf(stderr, "ui: the service did not report \"not connected\"\n");
      return 1;
    }
  }

  // Idle on the connect screen while connected, the timer ticking.
  const pid_t client = session.programPid();
  const double cpuBefore = cpuSeconds(client);
  const auto idleFrom = Clock::now();
  std::this_thread::sleep_for(kIdle);
  const double idleSeconds = msBetween(idleFrom, Clock::now()) / 1000;
  const double cpuShare = (cpuSeconds(client) - cpuBefore) / idleSeconds * 100;
  const long rss = residentKib(client);
  session.stopProgram();

  const double settleMs =
      std::chrono::duration<double, std::milli>(wardend::core::NebulaSupervisorOptions{}.settle_time).count();
  const double frame = median(firstFrames);
  const double beyond = median(beyondService);
  std::printf("tessaro_ui against the lab (virtual display in hx-client, driven through accessibility)\n");
  std::printf("  process start -> first frame, data policy accepted: median %.0f ms over %d starts (target <= 400: %s)\n",
              frame, kStarts, verdict(frame <= 400));
  std::printf("    process start -> \"Sign In\" shown on the accessibility bus: median %.0f ms\n", median(toSignIn));
  std::printf("  power button pressed -> badge \"Connected\": median %.0f ms over %d presses\n", median(pressToBadge),
              kPresses);
  std::printf("    of which wardend's fixed wait after starting Nebula: %.0f ms\n", settleMs);
  std::printf("    badge after the service's own \"connected\" reached a pipe client: median %.1f ms (target <= 60: %s)\n",
              beyond, verdict(beyond <= 60));
  std::printf("  idle on the connect screen while connected: resident %.1f MB (target <= 90: %s)\n", rss / 1024.0,
              verdict(rss / 1024.0 <= 90));
  std::printf("  processor time over %.0f s idle while connected: %.2f %% of one core (target <= 0.5: %s)\n",
              idleSeconds, cpuShare, verdict(cpuShare <= 0.5));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!measureInProcess(argc, argv)) return 1;
  if (geteuid() != 0) {
    std::fprintf(stderr, "ui: needs root to build the lab's network namespaces\n");
    return 1;
  }
  return run();
}
