/*
 * Keeps the session renewed in a loop: each wake-up asks the client for credentials, and the
 * outcome picks the next step. A success sets the timer from the expiry, a passing failure sets it
 * from the retry count, and a final one signs out and sets no timer. The constructor and
 * setAuthState enter the loop through scheduleRenewal; after that the timer's callback,
 * runRenewal, carries it on. These coroutines are started without being awaited, so after the wait
 * for credentials they check alive_ before touching a member.
 */
#include "client/services/auth/auth_state_notifier.h"

#include <algorithm>

#include "client/utils/ui_logging.h"

namespace app {
namespace {

using namespace std::chrono_literals;

constexpr auto kRenewalMargin = 60s;
constexpr auto kLongestSleep = 300s;
constexpr auto kFirstRetry = 5s;
// 5 s doubled this often passes the longest sleep.
constexpr int kDoublings = 6;

class QtRenewalTimer final : public RenewalTimer {
 public:
  QtRenewalTimer() { timer_.setSingleShot(true); }
  void start(std::chrono::milliseconds delay, std::function<void()> fire) override {
    // Removes the previous callback; otherwise each start would add one more and a single timeout
    // would run them all.
    QObject::disconnect(&timer_, &QTimer::timeout, nullptr, nullptr);
    QObject::connect(&timer_, &QTimer::timeout, std::move(fire));
    timer_.start(delay);
  }
  void cancel() override { timer_.stop(); }

 private:
  QTimer timer_;
};

// Nothing awaits the task made in markUnauthorized, so a failure has to be caught and logged here.
QCoro::Task<> ignoreFailure(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    UiLogging::log(std::string("Local sign-out after session loss failed: ") + e.what());
  }
}

}  // namespace

std::unique_ptr<RenewalTimer> makeRenewalTimer() { return std::make_unique<QtRenewalTimer>(); }

AuthStateNotifier::AuthStateNotifier(std::shared_ptr<Auth0Client> client, std::unique_ptr<RenewalTimer> timer)
    : StateHolder<AuthState>(client->authState()), client_(std::move(client)), timer_(std::move(timer)) {
  scheduleRenewal();
}

AuthStateNotifier::~AuthStateNotifier() { timer_->cancel(); }

void AuthStateNotifier::setAuthState(AuthState state) {
  retries_ = 0;
  client_->setAuthState(state);
  setState(std::move(state));
  scheduleRenewal();
}

QCoro::Task<> AuthStateNotifier::scheduleRenewal() {
  timer_->cancel();
  if (!isAuthorized(state())) co_return;
  co_await renewAndReschedule("Session watchdog: initial schedule failed: ");
}

QCoro::Task<> AuthStateNotifier::renewAndReschedule(std::string failurePrefix) {
  // A weak copy in the coroutine's own frame: alive_ itself cannot be read once the notifier is
  // gone.
  std::weak_ptr<int> alive = alive_;
  std::string failure;
  bool final = false;
  try {
    AuthCredentials credentials = co_await client_->getCredentials();
    if (alive.expired()) co_return;
    retries_ = 0;
    if (isAuthorized(state())) scheduleFromExpiry(credentials.expiresAt);
    co_return;
  } catch (const std::exception& e) {
    failure = e.what();
    final = endsSession(e);
  }
  if (alive.expired()) co_return;
  if (!final) {
    if (isAuthorized(state())) scheduleRetry(failurePrefix, failure);
    co_return;
  }
  UiLogging::log(failurePrefix + failure);
  markUnauthorized();
}

void AuthStateNotifier::scheduleRetry(const std::string& failurePrefix, const std::string& failure) {
  // With retries_ at 3 the delay is 5 s * 8 = 40 s; at 6 it is 320 s, cut to 300 s. The cap on
  // retries_ also keeps the shift small.
  const auto delay = std::min<std::chrono::milliseconds>(kFirstRetry * (1 << retries_), kLongestSleep);
  retries_ = std::min(retries_ + 1, kDoublings);
  UiLogging::log(failurePrefix + failure + " (retrying in " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(delay).count()) + " s)");
  timer_->start(delay, [this] { runRenewal(); });
}

void AuthStateNotifier::scheduleFromExpiry(std::chrono::system_clock::time_point expiry) {
  // A token with 90 s left gives 30 s, one with two hours left is cut to 300 s, and one already
  // inside the margin gives a negative delay, raised to 0.
  auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(expiry - kRenewalMargin - client_->now());
  delay = std::clamp<std::chrono::milliseconds>(delay, 0ms, kLongestSleep);
  timer_->start(delay, [this] { runRenewal(); });
}

QCoro::Task<> AuthStateNotifier::runRenewal() {
  if (!isAuthorized(state())) co_return;
  co_await renewAndReschedule("Session watchdog: renewal failed: ");
}

void AuthStateNotifier::markUnauthorized() {
  // Not awaited, so the state changes below do not depend on the sign-out succeeding.
  ignoreFailure(client_->logout(true));
  client_->setAuthState(AuthUnauthorized{});
  setState(AuthUnauthorized{});
}

}  // namespace app
