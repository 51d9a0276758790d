// The channels' binary codec. Every value crosses between host and client as
// bytes, so the two sides never share an object. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "common/error.h"
#include "common/module_messages/value.h"

namespace common::module_messages {

struct MethodCall {
  std::string method;
  Value argument;
  bool operator==(const MethodCall&) const = default;
};

struct MethodError {
  std::string code;
  std::string message;
  std::optional<Value> details;
  bool operator==(const MethodError&) const = default;
};

struct NotImplemented {
  bool operator==(const NotImplemented&) const = default;
};

// The answer to one method call: a success value, an error or "not implemented".
using MethodReply = std::variant<Value, MethodError, NotImplemented>;

[[nodiscard]] Bytes encodeValue(const Value& value);
// Fails on truncated input, an unknown kind tag or trailing bytes.
[[nodiscard]] Result<Value> decodeValue(const Bytes& bytes);

[[nodiscard]] Bytes encodeMethodCall(const MethodCall& call);
[[nodiscard]] Result<MethodCall> decodeMethodCall(const Bytes& bytes);

// "Not implemented" is the empty message; events use the same envelope as
// success and error replies.
[[nodiscard]] Bytes encodeReply(const MethodReply& reply);
[[nodiscard]] Result<MethodReply> decodeReply(const Bytes& bytes);

}  // namespace common::module_messages
