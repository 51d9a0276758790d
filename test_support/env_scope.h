// Sets or unsets an environment variable for the life of the object and puts
// the old value back at its end. The C library's time zone is read again
// after each change, so TZ can be overridden like any other. Test thread only:
// the environment is the process's.
#pragma once

#include <optional>
#include <string>

namespace test_support {

class EnvScope {
 public:
  // A value of std::nullopt unsets the variable.
  EnvScope(const char* name, std::optional<std::string> value);
  ~EnvScope();
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace test_support
