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

struct LookupResult {
  bool answered = false;
  std::optional<SecretBytes> key;
};

LookupResult lookup(const std::string& purpose) {
  LookupResult result;
  withTimeLimit([&](GCancellable* cancellable) {
    GError* error = nullptr;
    gchar* text = secret_password_lookup_sync(schema(), cancellable, &error, "purpose", purpose.c_str(), nullptr);
    if (error != nullptr) {
      g_error_free(error);
      return;
    }
    result.answered = true;
    if (text == nullptr) return;
    gsize len = 0;
    guchar* raw = g_base64_decode(text, &len);
    result.key = SecretBytes(raw, raw + len);
    secret_password_free(text);
    g_free(raw);
  });
  return result;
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

  Result<std::optional<SecretBytes>> load() override {
    auto got = lookup(purpose_);
    if (!got.answered) return fail("Secret Service did not answer", ErrorKind::kTimeout);
    if (got.key && got.key->size() != kSealKeySize) {
      return fail("Secret Service: stored key has the wrong size", ErrorKind::kInvalid);
    }
    return got.key;
  }

  Status save(const SecretBytes& key) override {
    gchar* text = g_base64_encode(key.data(), key.size());
    bool stored = false;
    withTimeLimit([&](GCancellable* cancellable) {
      GError* error = nullptr;
      stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label_.c_str(), text, cancellable,
                                          &error, "purpose", purpose_.c_str(), nullptr);
      if (error != nullptr) g_error_free(error);
    });
    g_free(text);
    if (!stored) return fail("Secret Service did not store the key");
    return ok();
  }

 private:
  std::string purpose_;
  std::string label_;
};

}  // namespace

std::unique_ptr<KeyStore> makeSecretServiceKeyStore(std::string purpose, std::string label) {
  // Without a session bus there is nobody to ask, and libsecret would try to
  // start one.
  if (!sessionBusPresent() || !lookup(purpose).answered) return nullptr;
  return std::make_unique<SecretServiceKeyStore>(std::move(purpose), std::move(label));
}

}  // namespace common
