// The key in the desktop's Secret Service (GNOME Keyring, KWallet) through
// libsecret, as base64 text under the attribute "purpose" of our own schema.
// Same as: secret-tool lookup purpose <purpose>
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "common/secure_file/key_store.h"

namespace common {
namespace {

constexpr auto kAnswerLimit = std::chrono::milliseconds(1500);

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      // The name the first user of the schema gave it; the purpose attribute
      // tells the keys apart.
      "ai.korvane.HalcyraAccess.CredentialsKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &kSchema;
}

// Runs a blocking libsecret call with the time limit: past it the call is
// cancelled, which makes it return at once with an error.
void withTimeLimit(const std::function<void(GCancellable*)>& call) {
  GCancellable* cancellable = g_cancellable_new();
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread worker([&] {
    call(cancellable);
    std::scoped_lock lock(mu);
    done = true;
    cv.notify_one();
  });
  {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, kAnswerLimit, [&] { return done; })) g_cancellable_cancel(cancellable);
  }
  worker.join();
  g_object_unref(cancellable);
}

enum class Answer { kAnswered, kAbsent, kTimedOut, kFailed };

// What a failed call says about the Secret Service: not on this system, or
// there but not answering (in time).
Answer answerOf(const GError* error) {
  if (error == nullptr) return Answer::kAnswered;
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    return Answer::kAbsent;
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT)) {
    return Answer::kTimedOut;
  }
  return Answer::kFailed;
}

struct CallResult {
  Answer answer = Answer::kTimedOut;
  std::string error;
};

CallResult resultOf(GError* error) {
  CallResult result{answerOf(error), error != nullptr ? error->message : ""};
  if (error != nullptr) g_error_free(error);
  return result;
}

Error failureOf(const CallResult& result, std::string_view what) {
  if (result.answer == Answer::kTimedOut) return Error("Secret Service did not answer", ErrorKind::kTimeout);
  if (result.answer == Answer::kAbsent) return Error("no Secret Service on this system", ErrorKind::kUnsupported);
  return Error("Secret Service: " + std::string(what) + ": " + result.error);
}

bool sessionBusPresent() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime != nullptr && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

class SecretServiceKeyStore final : public KeyStore {
 public:
  SecretServiceKeyStore(std::string purpose, std::string label)
      : purpose_(std::move(purpose)), label_(std::move(label)) {}

  KeyLocation location() const override { return KeyLocation::kSecretService; }

  Result<std::optional<SecretBytes>> load() override {
    // Without a session bus there is nobody to ask, and libsecret would try
    // to start one.
    if (!sessionBusPresent()) return std::optional<SecretBytes>();
    CallResult call;
    std::optional<SecretBytes> key;
    withTimeLimit([&](GCancellable* cancellable) {
      GError* error = nullptr;
      gchar* text = secret_password_lookup_sync(schema(), cancellable, &error, "purpose", purpose_.c_str(), nullptr);
      call = resultOf(error);
      if (text == nullptr) return;
      gsize len = 0;
      guchar* raw = g_base64_decode(text, &len);
      key = SecretBytes(raw, raw + len);
      secret_password_free(text);
      g_free(raw);
    });
    if (call.answer == Answer::kAbsent) return std::optional<SecretBytes>();
    if (call.answer != Answer::kAnswered) return fail(failureOf(call, "lookup"));
    if (key && key->size() != kSealKeySize) {
      return fail("Secret Service: stored key has the wrong size", ErrorKind::kInvalid);
    }
    return key;
  }

  Status save(const SecretBytes& key) override {
    if (!sessionBusPresent()) return fail("no Secret Service on this system", ErrorKind::kUnsupported);
    gchar* text = g_base64_encode(key.data(), key.size());
    CallResult call;
    bool stored = false;
    withTimeLimit([&](GCancellable* cancellable) {
      GError* error = nullptr;
      stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label_.c_str(), text, cancellable,
                                          &error, "purpose", purpose_.c_str(), nullptr);
      call = resultOf(error);
    });
    g_free(text);
    if (!stored) return fail(failureOf(call, "store"));
    return ok();
  }

 private:
  std::string purpose_;
  std::string label_;
};

}  // namespace

std::unique_ptr<KeyStore> makeSecretServiceKeyStore(std::string purpose, std::string label) {
  return std::make_unique<SecretServiceKeyStore>(std::move(purpose), std::move(label));
}

}  // namespace common
