// The sign-in state for the screens, with the session watchdog: while
// authorised it wakes 60 s before the access token expires, and at least
// every 5 minutes, and renews through getCredentials. It signs out locally
// only on a definite answer (the refresh token refused, no credentials
// stored); any other failure is retried after 5 s, 10 s, 20 s and so on up to
// 5 minutes, while the state stays signed in. UI thread only.
#pragma once

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "client/services/auth/auth0_client.h"
#include "client/utils/state_holder.h"

namespace app {

// The watchdog's one-shot timer; tests replace it to fire it at will.
class RenewalTimer {
 public:
  virtual ~RenewalTimer() = default;
  // Replaces any timer already started.
  virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  virtual void cancel() = 0;
};

std::unique_ptr<RenewalTimer> makeRenewalTimer();

class AuthStateNotifier final : public StateHolder<AuthState> {
 public:
  explicit AuthStateNotifier(std::shared_ptr<Auth0Client> client,
                             std::unique_ptr<RenewalTimer> timer = makeRenewalTimer());
  ~AuthStateNotifier() override;

  // Stores the state in the client and here, and schedules renewal anew.
  void setAuthState(AuthState state);

 private:
  QCoro::Task<> scheduleRenewal();
  void scheduleFromExpiry(std::chrono::system_clock::time_point expiry);
  QCoro::Task<> runRenewal();
  // getCredentials (renewing when due) and the next wake-up; a failure is
  // logged after the prefix and either signs out locally or is retried.
  QCoro::Task<> renewAndReschedule(std::string failurePrefix);
  void scheduleRetry(const std::string& failurePrefix, const std::string& failure);
  void markUnauthorized();

  std::shared_ptr<Auth0Client> client_;
  std::unique_ptr<RenewalTimer> timer_;
  // Failed attempts in a row that may pass (up to the cap); sets the next
  // retry's delay.
  int retries_ = 0;
  // Coroutines that outlive the notifier see it expired and stop.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace app
