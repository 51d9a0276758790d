// Error values with a cause chain, as the service and the tools return them.
// An Error is immutable and cheap to copy (the cause is shared).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace common {

// What kind of failure a leaf error is; wrapping keeps the leaf's kind
// reachable through the chain, so callers test a kind, never a text.
enum class ErrorKind {
  kOther,
  kNotFound,
  kExists,
  kPermission,
  kTimeout,
  kClosed,
  kInvalid,
  kUnsupported,
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther);

  // "context: strerror(errno)" with the kind that errno implies.
  [[nodiscard]] static Error fromErrno(std::string_view context, int errnum);
  // A message whose text is `message` and whose cause is `cause` (the %w form:
  // the cause's text is expected to be already part of the message).
  [[nodiscard]] static Error withCause(std::string message, Error cause);

  // "context: <this message>", keeping this error as the cause.
  [[nodiscard]] Error wrap(std::string_view context) const;

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  int sysErrno() const { return errno_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any cause in its chain has the kind.
  bool is(ErrorKind kind) const;
  // The errno of the first link in the chain that carries one, else 0.
  int rootErrno() const;

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::kOther;
  int errno_ = 0;
  std::shared_ptr<const Error> cause_;
};

inline bool isNotFound(const Error& e) { return e.is(ErrorKind::kNotFound); }
inline bool isExists(const Error& e) { return e.is(ErrorKind::kExists); }
inline bool isPermission(const Error& e) { return e.is(ErrorKind::kPermission); }
inline bool isTimeout(const Error& e) { return e.is(ErrorKind::kTimeout); }
inline bool isClosed(const Error& e) { return e.is(ErrorKind::kClosed); }

// Lower-case text of an errno value ("no such file or directory").
std::string errnoText(int errnum);

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

[[nodiscard]] inline Status ok() { return {}; }
[[nodiscard]] inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
[[nodiscard]] inline std::unexpected<Error> fail(std::string message,
                                                 ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}
[[nodiscard]] inline std::unexpected<Error> failErrno(std::string_view context, int errnum) {
  return std::unexpected<Error>(Error::fromErrno(context, errnum));
}

}  // namespace common
