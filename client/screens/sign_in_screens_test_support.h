// The world the sign-in, network list and gateway list screens run in under
// test: a fake sign-in client, a configuration fetch the test finishes at
// will, the real current-connection holder over an in-memory preferences
// store, and a navigator with the routes these screens use. Test thread only.
#pragma once

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QMessageBox>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/navigation/navigator.h"
#include "client/screens/gateway_list_screen.h"
#include "client/screens/network_list_screen.h"
#include "client/screens/sign_in_screen.h"
#include "client/services/network_list/current_connection_notifier.h"
#include "client/services/storage/memory_stores.h"
#include "client/services/vpn/completer.h"
#include "client/widgets/list_card.h"
#include "common/module_messages/messenger.h"
#include "host/native_dialog_channel.h"
#include "test_support/qt/qt_app.h"

namespace app::testing {

// A distinctive text, so that a search of the log for it cannot match by accident. It also shows
// that the loader received the credentials of this client.
inline constexpr char kAccessToken[] = "access-token-that-must-stay-secret";

class FakeSignInClient final : public SignInClient {
 public:
  std::optional<std::string> currentAccessToken() const override { return kAccessToken; }
  QCoro::Task<AuthCredentials> getCredentials() override {
    // Counted before the error is raised, so failed requests are included.
    ++credential_calls;
    if (credentials_error) throw std::runtime_error(*credentials_error);
    AuthCredentials credentials;
    credentials.accessToken = kAccessToken;
    credentials.idToken = "id-token";
    co_return credentials;
  }
  // Changes this client's own state only. The app-wide holder stays as it was until the screen
  // passes the outcome to setAuthState().
  QCoro::Task<> login() override {
    ++logins;
    state = login_result;
    co_return;
  }
  QCoro::Task<> logout(bool localOnly) override {
    // One entry for each call, holding its localOnly argument: {true} reads as a single local
    // sign-out.
    logouts.push_back(localOnly);
    state = AuthUnauthorized{};
    co_return;
  }
  const AuthState& authState() const override { return state; }

  AuthState state = AuthUnauthorized{};
  AuthState login_result = AuthAuthorized{};
  std::optional<std::string> credentials_error;
  int credential_calls = 0;
  int logins = 0;
  std::vector<bool> logouts;
};

// Each fetch waits until the test finishes it, unless `immediate` is set;
// finishing with a text makes the fetch raise that text.
class FakeNetworkConfigurator final : public NetworkConfigurator {
 public:
  QCoro::Task<> populateClientConfiguration(NetworkPtr network) override {
    // Recorded before the wait, so a test can see which network is being fetched while the fetch
    // is still open.
    fetched.push_back(network->networkName);
    std::optional<std::string> failure;
    if (immediate) {
      failure = immediate_failure;
    } else {
      Completer<std::optional<std::string>> outcome;
      // The list keeps a copy while the coroutine awaits the local one. Completing the copy has to
      // wake the waiter, so the two share one outcome.
      pending.push_back(outcome);
      failure = co_await outcome;
    }
    if (failure) throw std::runtime_error(*failure);
  }

  // Finishes the oldest fetch still waiting.
  void finish(std::optional<std::string> failure = std::nullopt) {
    // Finished fetches stay in the list, so the oldest one waiting is the first that is not
    // completed. With two waiting, two calls finish them in the order they began.
    for (auto& outcome : pending) {
      if (!outcome.completed()) {
        outcome.complete(std::move(failure));
        return;
      }
    }
    // Finishing before any fetch has begun is an error in the test itself. Raising here makes it
    // visible at once instead of leaving a later wait to time out.
    throw std::logic_error("no fetch is waiting");
  }
  std::size_t waiting() const {
    // Counts unfinished fetches only: after one fetch has begun and been finished the result is 0,
    // although the list still holds one entry.
    return static_cast<std::size_t>(std::ranges::count_if(pending, [](const auto& o) { return !o.completed(); }));
  }

  // Read when a fetch begins, so setting it does not release one that is already waiting; that
  // still needs finish().
  bool immediate = false;
  // Used only while immediate is set; empty means the fetch succeeds.
  std::optional<std::string> immediate_failure;
  std::vector<std::string> fetched;
  std::vector<Completer<std::optional<std::string>>> pending;
};

inline NetworkPtr makeNetwork(const std::string& name, const std::vector<std::string>& exitNodes = {}) {
  auto network = std::make_shared<Network>("acme", name);
  // The nodes differ in nothing but their names and keep the order given, so {"a1", "a2"} makes
  // "a1" the first exit node.
  for (const auto& node : exitNodes) {
    network->exitNodes.push_back(ExitNode{"203.0.113.7", "10.42.0.1", "eu-west", "1", node});
  }
  return network;
}

struct DialogShown {
  QString title;
  QString message;
  QMessageBox::Icon icon;
};

// Plays the app around the screens: it is the auth state setter, the network loader and the
// chooser they call, and it both records those calls and applies them to the state holders. A
// screen's action thus comes back to it through the state it reads.
class ScreensWorld final : public AuthStateSetter, public NetworkListLoader, public ConnectionChooser {
 public:
  // Each step needs the one before: the storage takes the preferences, and the connection holder
  // takes the storage. The dialog channel stores each message in dialogs in place of a message box
  // on screen. The offscreen application is set up here, before open() creates the first widget.
  ScreensWorld()
      : preferences(std::make_shared<MemoryPreferencesStore>()),
        storage(std::make_shared<CurrentConnectionStorage>(preferences)),
        connection(storage),
        dialogs_channel(messenger.hostSide(), [this](const QString& title, const QString& message,
                                                     QMessageBox::Icon icon) {
          dialogs.push_back({title, message, icon});
        }) {
    test_support::offscreenApp();
  }

  void setAuthState(AuthState state) override { auth.setState(std::move(state)); }
  void updateNetworkList(const AuthCredentials& credentials) override {
    // Raised before anything is recorded, so loaded_with lists successful loads only and the
    // networks keep their former value.
    if (list_error) throw std::runtime_error(*list_error);
    loaded_with.push_back(credentials.accessToken);
    networks.setState(NetworkList(to_load));
  }
  void setCurrentConnection(const ConnectionInfo& info) override {
    // Kept in addition to the holder's state, so a test can tell that no choice was made at all or
    // see the same choice made twice.
    connection_sets.push_back(info);
    connection.setCurrentConnection(info);
  }

  // Builds the navigator on the given first route and shows it.
  Navigator& open(const QString& route) {
    // The builders capture this world and hand out references to its members, so the world must
    // outlive the navigator and its screens.
    RouteTable routes{
        {"/signIn",
         [this](Navigator& shown, const auto&) {
           return new SignInScreen({.navigator = shown,
                                    .messenger = messenger.clientSide(),
                                    .signIn = sign_in,
                                    .authState = auth,
                                    .authStateSetter = *this,
                                    .networks = networks,
                                    .networkLoader = *this,
                                    .connectionStorage = *storage,
                                    .configurator = configurator,
                                    .chooser = *this});
         }},
        {"/connect", [](Navigator&, const auto&) { return new QLabel("connect screen"); }},
        {"/networkList",
         [this](Navigator& shown, const auto&) {
           return new NetworkListScreen({.navigator = shown,
                                         .networks = networks,
                                         .connection = connection,
                                         .chooser = *this,
                                         .configurator = configurator});
         }},
        {"/gatewayList",
         [this](Navigator& shown, const auto&) { return new GatewayListScreen(shown, connection, *this); }},
    };
    // Opening again deletes the previous navigator, and with it the screens and widget pointers a
    // test may have kept.
    navigator = std::make_unique<Navigator>(std::move(routes), route);
    navigator->resize(600, 440);
    navigator->show();
    return *navigator;
  }

  common::module_messages::Messenger messenger;
  std::shared_ptr<MemoryPreferencesStore> preferences;
  std::shared_ptr<CurrentConnectionStorage> storage;
  CurrentConnectionNotifier connection;
  StateHolder<AuthState> auth{AuthUnauthorized{}};
  StateHolder<NetworkList> networks{NetworkList{}};
  FakeSignInClient sign_in;
  FakeNetworkConfigurator configurator;
  // What the next load puts into the networks holder, in this order. Has to be filled before the
  // hand-over begins; left empty, it plays a user who may join no network.
  std::vector<NetworkPtr> to_load;
  std::optional<std::string> list_error;
  std::vector<std::string> loaded_with;
  std::vector<ConnectionInfo> connection_sets;
  std::vector<DialogShown> dialogs;
  host::NativeDialogChannel dialogs_channel;
  // Last member, so it is destroyed first, while the holders and fakes its screens refer to still
  // exist.
  std::unique_ptr<Navigator> navigator;
};

// The visible widget of type T with that accessible name, or null.
template <class T = QWidget>
T* findByName(QWidget* root, const QString& name) {
  // Goes over plain widgets and casts by C++ type, so it also works for a class without a
  // meta-object of its own. The root itself is not considered, and of several matches the first
  // one found is returned.
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    auto* typed = dynamic_cast<T*>(widget);
    // A widget is visible only when its ancestors are shown too, so nothing is found before the
    // navigator is shown, nor on a page that another one covers in a stack.
    if (typed != nullptr && widget->accessibleName() == name && widget->isVisible()) return typed;
  }
  return nullptr;
}

inline std::vector<ListCard*> visibleCards(QWidget* root) {
  std::vector<ListCard*> cards;
  // The cards come in the order of the object tree and are not sorted by their position on screen.
  for (ListCard* card : root->findChildren<ListCard*>()) {
    if (card->isVisible()) cards.push_back(card);
  }
  return cards;
}

}  // namespace app::testing
