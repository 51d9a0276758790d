#include "test_support/env_scope.h"

#include <cstdlib>
#include <ctime>

namespace test_support {
namespace {

void apply(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
  // localtime_r keeps the zone it read first until told to read it again.
  ::tzset();
}

}  // namespace

EnvScope::EnvScope(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  apply(name_, value);
}

EnvScope::~EnvScope() { apply(name_, old_); }

}  // namespace test_support
