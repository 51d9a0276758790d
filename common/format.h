// Printf-style formatting with the verbs of the system's messages:
// %s text, %d integer, %v natural form (errors as their message, lists as
// "[a b]", booleans as true/false), %q double-quoted with backslash escapes,
// %w a wrapped error (text as %v; errorf keeps it as the cause), %x/%X hex,
// with flags "-", "0", "+" and a width. Thread-safe; pure functions.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.h"

namespace common {

struct FormatArg {
  enum class Kind { kText, kSigned, kUnsigned, kBoolean, kFloating, kError, kList };
  Kind kind = Kind::kText;
  std::string text;
  std::int64_t signed_value = 0;
  std::uint64_t unsigned_value = 0;
  double floating = 0;
  bool boolean = false;
  std::shared_ptr<const Error> error;
  std::vector<FormatArg> items;
};

template <class T>
concept HasToString = requires(const T& v) {
  { v.toString() } -> std::convertible_to<std::string>;
};

template <class T>
FormatArg toFormatArg(const T& value);

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
}  // namespace detail

template <class T>
FormatArg toFormatArg(const T& value) {
  FormatArg arg;
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    arg.kind = FormatArg::Kind::kBoolean;
    arg.boolean = value;
  } else if constexpr (std::is_same_v<D, char>) {
    arg.kind = FormatArg::Kind::kSigned;
    arg.signed_value = value;
  } else if constexpr (std::is_enum_v<D>) {
    arg.kind = FormatArg::Kind::kSigned;
    arg.signed_value = static_cast<std::int64_t>(value);
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    arg.kind = FormatArg::Kind::kSigned;
    arg.signed_value = value;
  } else if constexpr (std::is_integral_v<D>) {
    arg.kind = FormatArg::Kind::kUnsigned;
    arg.unsigned_value = value;
  } else if constexpr (std::is_floating_point_v<D>) {
    arg.kind = FormatArg::Kind::kFloating;
    arg.floating = value;
  } else if constexpr (std::is_same_v<D, Error>) {
    arg.kind = FormatArg::Kind::kError;
    arg.error = std::make_shared<const Error>(value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    arg.text = std::string(std::string_view(value));
  } else if constexpr (detail::IsVector<D>::value) {
    arg.kind = FormatArg::Kind::kList;
    for (const auto& item : value) arg.items.push_back(toFormatArg(item));
  } else if constexpr (HasToString<D>) {
    arg.text = value.toString();
  } else {
    static_assert(sizeof(D) == 0, "no text form for this type");
  }
  return arg;
}

std::string formatArgs(std::string_view format, std::span<const FormatArg> args);

template <class... Args>
std::string sprintf(std::string_view format, const Args&... args) {
  const FormatArg list[] = {toFormatArg(args)..., FormatArg{}};
  return formatArgs(format, std::span<const FormatArg>(list, sizeof...(Args)));
}

// The first error argument placed at a %w verb, if any.
std::optional<Error> wrappedErrorOf(std::string_view format, std::span<const FormatArg> args);

// An error whose message is the formatted text and whose cause is the
// argument at %w, so kind tests still see through it.
template <class... Args>
Error errorf(std::string_view format, const Args&... args) {
  const FormatArg list[] = {toFormatArg(args)..., FormatArg{}};
  std::span<const FormatArg> span(list, sizeof...(Args));
  std::string message = formatArgs(format, span);
  if (auto cause = wrappedErrorOf(format, span)) return Error::withCause(std::move(message), *cause);
  return Error(std::move(message));
}

// Double-quoted with backslash escapes; printable Unicode stays as it is.
std::string quote(std::string_view text);

// True when the code point prints as a visible character or an ASCII blank.
bool isPrintableRune(char32_t rune);
// True for the Unicode white-space characters.
bool isSpaceRune(char32_t rune);

// Decodes one UTF-8 code point at `pos`; returns the rune and its length, or
// (U+FFFD, 1) for an invalid byte.
std::pair<char32_t, std::size_t> decodeRune(std::string_view text, std::size_t pos);
void appendRune(std::string& out, char32_t rune);

}  // namespace common
