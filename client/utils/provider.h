// A service supplied once by start-up and read by everyone after it. Reading
// it before it is supplied fails with the text given at construction.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "client/utils/app_error.h"

namespace app {

template <class T>
class Provider {
 public:
  explicit Provider(std::string missing_text) : missing_text_(std::move(missing_text)) {}

  T& read() const {
    if (!value_) throw AppError(missing_text_);
    return *value_;
  }
  std::shared_ptr<T> shared() const {
    if (!value_) throw AppError(missing_text_);
    return value_;
  }
  bool supplied() const { return static_cast<bool>(value_); }
  void supply(std::shared_ptr<T> value) { value_ = std::move(value); }
  void reset() { value_.reset(); }

 private:
  std::string missing_text_;
  std::shared_ptr<T> value_;
};

}  // namespace app
