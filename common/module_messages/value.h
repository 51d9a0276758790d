// A channel value: null, boolean, integer, real, text, bytes, list or map
// with text keys. A plain value, copied freely; safe to use on any thread
// that owns it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace common::module_messages {

class Value;
using Bytes = std::vector<std::uint8_t>;
using ValueList = std::vector<Value>;
using ValueMap = std::map<std::string, Value>;

class Value {
 public:
  using Storage =
      std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, ValueList, ValueMap>;

  Value() = default;
  Value(bool b) : v_(b) {}
  Value(int i) : v_(std::int64_t{i}) {}
  Value(std::int64_t i) : v_(i) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(Bytes b) : v_(std::move(b)) {}
  Value(ValueList l) : v_(std::move(l)) {}
  Value(ValueMap m) : v_(std::move(m)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  // The held value; the caller checks the kind with is<T>() first.
  template <class T>
  const T& as() const {
    return std::get<T>(v_);
  }
  // The held value or nullptr when it is of another kind.
  template <class T>
  const T* get() const {
    return std::get_if<T>(&v_);
  }
  // For a map: the entry, or nullptr when absent or not a map.
  const Value* find(const std::string& key) const;

  const Storage& storage() const { return v_; }
  bool operator==(const Value& other) const { return v_ == other.v_; }

 private:
  Storage v_;
};

}  // namespace common::module_messages
