// Decodes a sequence of JSON values from a byte stream fed in pieces of any
// size: message boundaries do not matter, white space between values is
// skipped, and a value may span any number of pieces. Not thread-safe: one
// decoder per connection.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace wardend::protocol {

class RequestStreamDecoder {
 public:
  // The longest value; a request is a few
  // kilobytes, so a longer one is a peer streaming without end.
  static constexpr std::size_t kMaxValueBytes = std::size_t{1} << 20;

  // Appends bytes read from the connection.
  void feed(std::string_view bytes);
  // Marks the end of the stream (closed, or a zero-length message).
  void finish();

  // The next complete value; empty when more bytes are needed (or, after
  // finish, when the stream ended cleanly). Bytes that are not JSON, or a
  // value longer than kMaxValueBytes, give an error, after which the decoder
  // stays failed and holds no bytes. So that the bytes held stay bounded,
  // call next() after every feed.
  [[nodiscard]] common::Result<std::optional<nlohmann::json>> next();

 private:
  enum class Mode { kBetween, kContainer, kString, kScalar };

  // The end (one past the last byte) of the value being scanned, once known.
  std::optional<std::size_t> scan();
  common::Result<std::optional<nlohmann::json>> failWith(common::Error error);

  // Bytes before consumed_ are done with; they are dropped on a later feed
  // once they make up at least half of the buffer, so copying stays linear.
  std::string buffer_;
  std::size_t consumed_ = 0;
  std::size_t start_ = 0;
  // Scanning resumes here on the next call, so a value fed in many pieces is
  // scanned once.
  std::size_t pos_ = 0;
  Mode mode_ = Mode::kBetween;
  std::size_t depth_ = 0;
  bool in_string_ = false;
  bool escape_ = false;
  bool finished_ = false;
  std::optional<common::Error> failure_;
};

}  // namespace wardend::protocol
