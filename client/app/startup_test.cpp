/*
 * Tests start-up from the hardware check and version text to the wait for the background service,
 * first through the wait function alone and then through the whole root widget. No test sleeps
 * through a start-up pause: ManualClock holds each one until the test releases it, and
 * FlakyService makes the link fail with a chosen code. A typical step pumps events so the
 * coroutine reaches its pause, releases that pause, then pumps again before checking what was
 * shown, logged or registered.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <deque>

#include "client/app/background_service_connection.h"
#include "client/app/hardware_check.h"
#include "client/app/main_app.h"
#include "client/app/platform_ex.h"
#include "client/screens/data_policy_screen.h"
#include "client/services/network_list/diagnostics_sink.h"
#include "client/services/storage/memory_stores.h"
#include "client/services/vpn/completer.h"
#include "client/services/vpn/remote_vpn_backend.h"
#include "client/services/vpn/vpn_service.h"
#include "client/services/vpn/vpn_test_support.h"
#include "client/utils/app_error.h"
#include "test_support/qt/qt_app.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// Time that passes only when the test says so: every pause waits for a
// release, and the test counts them.
class ManualClock {
 public:
  // Lets every waiting task finish, so none is left suspended.
  ~ManualClock() {
    // Loops instead of releasing once, because a resumed task may pause again and queue a new
    // entry.
    while (release()) {
    }
  }
  QCoro::Task<> pause(std::chrono::milliseconds delay) {
    // Recorded before suspending, so `pauses` also counts the pause that is still waiting.
    pauses.push_back(delay);
    Completer<bool> done;
    // The queue gets a copy while the coroutine awaits the original, so this relies on copies of a
    // Completer sharing one state.
    waiting_.push_back(done);
    co_await done;
  }
  // Ends the oldest pause; false when none waits.
  bool release() {
    if (waiting_.empty()) return false;
    // Copied out because pop_front destroys the element, and removed before it is completed, so a
    // task that runs on and pauses again finds the queue without it.
    auto next = waiting_.front();
    waiting_.pop_front();
    next.complete(true);
    return true;
  }
  // The delays asked for, oldest first. Releasing a pause doesn't remove its entry.
  std::vector<std::chrono::milliseconds> pauses;

 private:
  std::deque<Completer<bool>> waiting_;
};

// A VpnService whose link fails with a platform error a given number of times.
struct FlakyService {
  // Attempts fail with `code` until a test resets comms->init_error. The raw pointer is taken
  // before the fake moves into the backend, so it is usable only while the backend keeps the fake.
  explicit FlakyService(std::string code) {
    auto fake = std::make_unique<testing::FakeSupervisorComms>();
    fake->init_error = std::move(code);
    comms = fake.get();
    service = std::make_shared<VpnService>(std::make_unique<RemoteVpnBackend>(std::move(fake)));
  }
  testing::FakeSupervisorComms* comms;
  std::shared_ptr<VpnService> service;
};

TEST(HardwareCheckTest, ProcessorsAndStrictlyMoreThanSevenGiB) {
  // The product is formed before the division, so 15 / 2 keeps its half: 8053063680 bytes, or 7.5
  // GiB. Dividing first would give 7 GiB, which has to fail.
  constexpr std::uint64_t kGiB = 1ull << 30;
  struct Row {
    const char* name;
    HardwareFacts facts;
    bool passes;
  } rows[] = {
      {"4 processors, 7.5 GiB", {4, kGiB * 15 / 2}, true},
      {"16 processors, 32 GiB", {16, kGiB * 32}, true},
      {"3 processors, 16 GiB", {3, kGiB * 16}, false},
      {"4 processors, exactly 7 GiB", {4, kGiB * 7}, false},
      {"4 processors, one byte over 7 GiB", {4, kGiB * 7 + 1}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(machineMeetsMinimumHardwareSpecs(row.facts), row.passes);
  }
  // The real machine's figures differ from one host to the next, so they are checked only for
  // being plausible.
  const auto here = readHardwareFacts();
  EXPECT_GE(here.logicalProcessors, 1);
  EXPECT_GT(here.totalMemoryBytes, 0u);
}

TEST(PlatformExTest, VersionCarriesTheBuildNumberWhenThereIsOne) {
  EXPECT_EQ(productVersionText("1.4.0", "317"), "1.4.0 build 317");
  EXPECT_EQ(productVersionText("1.4.0", ""), "1.4.0");
  test_support::offscreenApp();
  PlatformEx platform;
  test_support::wait(platform.init());
  EXPECT_FALSE(platform.productVersion().empty());
  EXPECT_TRUE(platform.isDesktop());
  EXPECT_FALSE(platform.isMacOS());
}

class ServiceWaitTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::offscreenApp(); }
  // Runs before the clock's destructor releases what still waits, so a wait resumed then is told
  // that the root is gone.
  void TearDown() override { alive = false; }

  // The hooks record calls instead of opening anything, and they point back to the fixture, so
  // they must not be used after it.
  ServiceWaitHooks hooks() {
    return ServiceWaitHooks{.show = [this](InitScreenSettings s) { shown.push_back(std::move(s)); },
                            .pause = [this](std::chrono::milliseconds d) { return clock.pause(d); },
                            .openServicesManager = [this] { ++opened; },
                            .rootAlive = [this] { return alive; }};
  }

  testing::LogCapture log;
  ManualClock clock;
  std::vector<InitScreenSettings> shown;
  int opened = 0;
  bool alive = true;
};

// The first failure comes before any release, and ten releases bring failures 2 to 11. Entries 0
// to 9 of `shown` carry the waiting message and entry 10 the request to check the service. The
// eleventh release lets the attempt succeed, which shows nothing more.
TEST_F(ServiceWaitTest, WaitsTenTimesThenAsksToCheckTheServiceAndGoesOnOnceItAnswers) {
  FlakyService flaky("PipeConnectionError");
  bool done = false;
  bool result = false;
  // The coroutine takes parameters instead of captures because the lambda object dies at the end
  // of this statement, while parameters live on in the coroutine's frame. The returned task is
  // dropped, so `done` is how the test learns that it finished.
  [](VpnService& s, ServiceWaitHooks h, bool& d, bool& r) -> QCoro::Task<> {
    r = co_await connectToBackgroundService(s, std::move(h));
    d = true;
  }(*flaky.service, hooks(), done, result);

  // Pumps first so that the coroutine has reached its pause. A failed ASSERT here leaves just the
  // lambda, not the test.
  auto failAgain = [&] {
    testing::pumpEvents();
    ASSERT_TRUE(clock.release());
  };
  testing::pumpEvents();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].message, kWaitingForServiceMessage);
  EXPECT_FALSE(shown[0].onAction);
  for (int failure = 2; failure <= 11; ++failure) failAgain();
  testing::pumpEvents();
  ASSERT_EQ(shown.size(), 11u);
  EXPECT_EQ(shown[9].message, kWaitingForServiceMessage) << "the 10th failure still waits";
  EXPECT_EQ(shown[10].message, kCheckServiceMessage);
  EXPECT_EQ(shown[10].actionLabel, kOpenServicesManagerLabel);
  ASSERT_TRUE(shown[10].onAction);
  shown[10].onAction();
  EXPECT_EQ(opened, 1);
  for (const auto& pause : clock.pauses) EXPECT_EQ(pause, 2000ms);

  flaky.comms->init_error.reset();
  ASSERT_TRUE(clock.release());
  testing::pumpEvents();
  EXPECT_TRUE(done);
  EXPECT_TRUE(result);
  EXPECT_EQ(shown.size(), 11u);
  // Each line is logged once, when its message first appears, and not again for each failure.
  EXPECT_EQ(log.count("init: Failed to connect to background service. Displaying waiting message"), 1u);
  EXPECT_EQ(log.count("init: failed to connect to background service. Switching to check service message"), 1u);
}

TEST_F(ServiceWaitTest, OtherPlatformErrorsRetryAtOnceWithoutAMessage) {
  FlakyService flaky("SomethingElse");
  bool done = false;
  [](VpnService& s, ServiceWaitHooks h, bool& d) -> QCoro::Task<> {
    co_await connectToBackgroundService(s, std::move(h));
    d = true;
  }(*flaky.service, hooks(), done);
  testing::pumpEvents();
  // The next release has no pump before it, so it can succeed only if this one has already run a
  // second failing attempt up to its pause. The error is cleared after that, and the third attempt
  // connects.
  ASSERT_TRUE(clock.release());
  flaky.comms->init_error.reset();
  ASSERT_TRUE(clock.release());
  testing::pumpEvents();
  EXPECT_TRUE(done);
  EXPECT_TRUE(shown.empty());
  for (const auto& pause : clock.pauses) EXPECT_EQ(pause, 0ms);
}

TEST_F(ServiceWaitTest, TheWaitEndsWhenTheRootGoesAway) {
  FlakyService flaky("PipeConnectionError");
  bool done = false;
  // Starts as true so that the final false must have come from the wait itself.
  bool result = true;
  [](VpnService& s, ServiceWaitHooks h, bool& d, bool& r) -> QCoro::Task<> {
    r = co_await connectToBackgroundService(s, std::move(h));
    d = true;
  }(*flaky.service, hooks(), done, result);
  testing::pumpEvents();
  alive = false;
  ASSERT_TRUE(clock.release());
  testing::pumpEvents();
  EXPECT_TRUE(done);
  EXPECT_FALSE(result);
  // The loop looks at rootAlive after the pause and before trying again, so the first attempt
  // stays the only one.
  EXPECT_EQ(flaky.comms->inits, 1);
}

// A client with no session: asking for credentials throws, and login and logout finish at once
// without changing the state.
class SignedOutClient final : public SignInClient {
 public:
  std::optional<std::string> currentAccessToken() const override { return std::nullopt; }
  QCoro::Task<AuthCredentials> getCredentials() override { throw AppError("no credentials"); }
  QCoro::Task<> login() override { co_return; }
  QCoro::Task<> logout(bool) override { co_return; }
  const AuthState& authState() const override { return state_; }

 private:
  AuthState state_ = AuthUnauthorized{};
};

// Start-up services whose VpnService never reaches the supervisor; the steps
// after it are never taken in these tests.
class UnreachableServiceStartup final : public StartupServices {
 public:
  std::shared_ptr<DiagnosticsSink> createDiagnosticsSink(const PlatformEx&) override {
    return std::make_shared<NullDiagnosticsSink>();
  }
  QCoro::Task<std::shared_ptr<SignInClient>> createAuth(const PlatformEx&) override {
    co_return std::make_shared<SignedOutClient>();
  }
  std::shared_ptr<VpnService> createVpnService(const PlatformEx&) override { return vpn.service; }
  // This step and the later ones throw, so a start-up that got past the VPN link would fail
  // instead of passing unnoticed.
  std::shared_ptr<RegistrationApiClient> createRegistrationApi(std::shared_ptr<SignInClient>) override {
    throw AppError("not reached");
  }
  std::shared_ptr<NetworkConfigService> createNetworkConfigService(std::shared_ptr<SignInClient>, const PlatformEx&,
                                                                   std::shared_ptr<RegistrationApiClient>) override {
    throw AppError("not reached");
  }
  std::shared_ptr<NetworkListService> createNetworkListService(std::shared_ptr<DiagnosticsSink>) override {
    throw AppError("not reached");
  }
  std::shared_ptr<CurrentConnectionStorage> createCurrentConnectionStorage() override {
    throw AppError("not reached");
  }
  std::unique_ptr<ClientSession> createSession(const ServiceRegistry&) override { throw AppError("not reached"); }

  FlakyService vpn{"PipeConnectionError"};
};

class MainAppTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::offscreenApp(); }

  // The default of 8 processors and 16 GiB passes the hardware check, so tests that don't pass
  // facts skip its question. The user name becomes the end of the preference key, as in
  // dataPolicyAccepted_alice.
  std::unique_ptr<MainApp> makeApp(HardwareFacts facts = {8, 16ull << 30}) {
    return std::make_unique<MainApp>(MainAppOptions{
        .messenger = nullptr,
        .preferences = preferences,
        .userName = "alice",
        .services = std::make_unique<UnreachableServiceStartup>(),
        .registry = &registry,
        .policyLinks = std::nullopt,
        .readHardware = [facts] { return facts; },
        .pause = [this](std::chrono::milliseconds d) { return clock.pause(d); },
        .openServicesManager = [] {},
        .exitApplication = [] {}});
  }

  testing::LogCapture log;
  std::shared_ptr<MemoryPreferencesStore> preferences = std::make_shared<MemoryPreferencesStore>();
  ServiceRegistry registry;
  // Declared last and so destroyed first: its destructor resumes waiting tasks while the registry,
  // preferences and log capture still exist.
  ManualClock clock;
};

TEST_F(MainAppTest, PolicyGateThenStartUpRemembersAcceptancePerUser) {
  preferences->setString("dataPolicyAccepted_bob", "true");
  auto root = makeApp();
  root->resize(600, 440);
  root->show();
  EXPECT_EQ(root->stage(), MainApp::Stage::policyGate) << "another user's acceptance counts for nothing";
  auto* policy = dynamic_cast<DataPolicyScreen*>(root->currentWidget());
  ASSERT_NE(policy, nullptr);
  auto* accept = policy->findChild<QPushButton*>("dataPolicyAccept");
  ASSERT_NE(accept, nullptr);
  EXPECT_FALSE(accept->isEnabled());
  auto* bar = policy->findChild<QScrollArea*>()->verticalScrollBar();
  // The scroll bar has no range until the layout has run, and setting its value before that would
  // not move it. Reaching the bottom is what enables the button.
  QTRY_VERIFY(bar->maximum() > 0);
  bar->setValue(bar->maximum());
  ASSERT_TRUE(accept->isEnabled());
  accept->click();

  // Checked before events are pumped: the click itself stores the acceptance and changes the
  // stage.
  EXPECT_EQ(preferences->getString("dataPolicyAccepted_alice"), "true");
  EXPECT_EQ(root->stage(), MainApp::Stage::starting);
  testing::pumpEvents();
  EXPECT_EQ(root->initScreenSettings().message, kWaitingForServiceMessage);
  EXPECT_TRUE(registry.platformEx.supplied());
  EXPECT_TRUE(registry.diagnosticsSink.supplied());
  // The VPN service is registered only after its link is up, unlike the platform and the sink,
  // which are there already.
  EXPECT_FALSE(registry.vpnService.supplied());
  for (const char* line : {"Data policy accepted?: false", "init state: System init...",
                           "init state: Checking System Hardware...", "init state: Authentication System init...",
                           "init state: Backend VPN System init..."}) {
    EXPECT_TRUE(log.contains(line)) << line;
  }
}

TEST_F(MainAppTest, AcceptedPolicyGoesStraightToStartUpAndSmallMachinesAskFirst) {
  preferences->setString("dataPolicyAccepted_alice", "true");
  // Two processors and 4 GiB miss both minimums, so start-up stops at the warning.
  auto root = makeApp({2, 4ull << 30});
  EXPECT_EQ(root->stage(), MainApp::Stage::starting);
  testing::pumpEvents();
  EXPECT_EQ(root->initScreenSettings().message, kHardwareWarning);
  EXPECT_EQ(root->initScreenSettings().actionLabel, kContinueAnywayLabel);
  EXPECT_TRUE(root->initScreenSettings().icon.has_value());
  ASSERT_TRUE(clock.release()) << "the acknowledgement is polled";
  testing::pumpEvents();
  EXPECT_EQ(root->initScreenSettings().message, kHardwareWarning) << "nothing goes on before the user answers";
  auto* button = root->findChild<QPushButton*>("initAction");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->accessibleName(), kContinueAnywayLabel);
  // The click by itself doesn't resume start-up; the loop sees the answer at its next 250 ms poll,
  // hence the release that follows.
  button->click();
  ASSERT_TRUE(clock.release());
  testing::pumpEvents();
  EXPECT_EQ(root->initScreenSettings().message, kWaitingForServiceMessage);
  EXPECT_EQ(clock.pauses.front(), 250ms);
  EXPECT_TRUE(log.contains("init: user message acknowledged"));
}

TEST_F(MainAppTest, ClosingDuringTheServiceWaitEndsStartUpQuietly) {
  preferences->setString("dataPolicyAccepted_alice", "true");
  auto root = makeApp();
  testing::pumpEvents();
  ASSERT_EQ(root->initScreenSettings().message, kWaitingForServiceMessage);
  root.reset();
  EXPECT_FALSE(registry.platformEx.supplied()) << "the root takes its services with it";
  // The pause outlives the root, so the coroutine resumes after the root's destruction and has to
  // end there without queuing another pause.
  EXPECT_TRUE(clock.release());
  testing::pumpEvents();
  EXPECT_FALSE(clock.release()) << "no further attempt after the root is gone";
}

}  // namespace
}  // namespace app
