// The protected key-value store of the client: key pairs, certificates and
// the assembled network configuration live here. UI thread only.
#pragma once

#include <optional>
#include <string>

#include "client/utils/app_error.h"

namespace app {

// A failure of the store itself, with a short code ("read", "write",
// "decrypt", "key") and the message; the text is the message.
class SecureStoreError : public AppError {
 public:
  SecureStoreError(std::string code, const std::string& message) : AppError(message), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

class SecureStore {
 public:
  virtual ~SecureStore() = default;
  // None when the key is not stored. Raises SecureStoreError.
  virtual std::optional<std::string> read(const std::string& key) = 0;
  virtual void write(const std::string& key, const std::string& value) = 0;
  // Removing a key that is not stored is not an error.
  virtual void remove(const std::string& key) = 0;
  virtual void removeAll() = 0;
};

}  // namespace app
