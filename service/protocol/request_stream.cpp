/*
 * Cuts a byte stream into JSON values by tracking only strings, nesting and token ends, and leaves
 * the judging of syntax to nlohmann::json. Each call to next() skips white space, picks a mode
 * from the value's first byte, lets scan() look for the end and then parses that range. The
 * offsets, mode and flags persist between calls, so an unfinished value goes on after the next
 * feed(). The first error is stored and ends all decoding.
 */
#include "service/protocol/request_stream.h"

#include <algorithm>

#include "common/format.h"
#include "common/protocol/json_codec.h"

namespace wardend::protocol {

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes that may continue a top-level number, true, false or null; anything
// else ends the token, and the parser judges what it collected.
bool isScalarByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
         c == '.';
}

// A leading + or . is refused here, since no JSON value begins with one.
bool startsScalar(char c) { return c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n'; }

std::string describeByte(char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F) return common::sprintf("'%s'", std::string(1, c));
  return common::sprintf("byte 0x%02x", static_cast<unsigned>(byte));
}

}  // namespace

void RequestStreamDecoder::feed(std::string_view bytes) {
  if (failure_ || finished_ || bytes.empty()) return;
  if (consumed_ > 0 && consumed_ >= buffer_.size() - consumed_) {
    buffer_.erase(0, consumed_);
    // After a value is returned, start_ still points at its first byte, before consumed_; the min
    // stops the unsigned subtraction from wrapping. Inside an unfinished value both are equal, so
    // start_ becomes 0.
    start_ -= std::min(start_, consumed_);
    pos_ -= consumed_;
    consumed_ = 0;
  }
  buffer_.append(bytes);
}

// From here on feed() ignores bytes, a scalar at the buffer's end counts as complete, and any
// other unfinished value becomes an error.
void RequestStreamDecoder::finish() { finished_ = true; }

common::Result<std::optional<nlohmann::json>> RequestStreamDecoder::failWith(common::Error error) {
  failure_ = error;
  buffer_.clear();
  consumed_ = start_ = pos_ = 0;
  return std::unexpected(std::move(error));
}

std::optional<std::size_t> RequestStreamDecoder::scan() {
  const std::size_t size = buffer_.size();
  if (mode_ == Mode::kScalar) {
    while (pos_ < size && isScalarByte(buffer_[pos_])) ++pos_;
    // A number at the end of the buffer may still go on in the next piece.
    if (pos_ < size || finished_) return pos_;
    return std::nullopt;
  }
  while (pos_ < size) {
    if (in_string_) {
      if (escape_) {
        escape_ = false;
        ++pos_;
        continue;
      }
      // Skip the body of long texts (a whole configuration) in one step.
      std::size_t special = buffer_.find_first_of("\"\\", pos_);
      if (special == std::string::npos) {
        pos_ = size;
        break;
      }
      pos_ = special + 1;
      if (buffer_[special] == '\\') {
        escape_ = true;
      } else {
        in_string_ = false;
        if (mode_ == Mode::kString) return pos_;
      }
      continue;
    }
    char c = buffer_[pos_++];
    if (c == '"') {
      in_string_ = true;
    } else if (c == '{' || c == '[') {
      // Braces and brackets share one counter, so [} also ends at depth 0 and the parser rejects
      // the mismatch.
      ++depth_;
    } else if ((c == '}' || c == ']') && --depth_ == 0) {
      return pos_;
    }
  }
  return std::nullopt;
}

common::Result<std::optional<nlohmann::json>> RequestStreamDecoder::next() {
  if (failure_) return std::unexpected(*failure_);
  if (mode_ == Mode::kBetween) {
    while (pos_ < buffer_.size() && isJsonSpace(buffer_[pos_])) ++pos_;
    consumed_ = pos_;
    if (pos_ == buffer_.size()) {
      buffer_.clear();
      consumed_ = start_ = pos_ = 0;
      return std::nullopt;
    }
    start_ = pos_;
    char c = buffer_[pos_++];
    if (c == '{' || c == '[') {
      mode_ = Mode::kContainer;
      depth_ = 1;
    } else if (c == '"') {
      mode_ = Mode::kString;
      in_string_ = true;
    } else if (startsScalar(c)) {
      mode_ = Mode::kScalar;
    } else {
      return failWith(common::Error(
          common::sprintf("json: invalid character %s looking for beginning of value", describeByte(c)),
          common::ErrorKind::kInvalid));
    }
  }
  std::optional<std::size_t> end = scan();
  // consumed_ equals the value's start here, so this is its length so far or in full. Checking
  // before the parse also refuses a complete value that is too long: 1048576 bytes pass, 1048577
  // do not.
  const std::size_t length = (end ? *end : buffer_.size()) - consumed_;
  if (length > kMaxValueBytes) {
    return failWith(common::Error(common::sprintf("request: a value longer than %d bytes", kMaxValueBytes),
                                  common::ErrorKind::kInvalid));
  }
  if (!end) {
    if (finished_) return failWith(common::Error("json: unexpected EOF", common::ErrorKind::kInvalid));
    return std::nullopt;
  }
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
                                  buffer_.begin() + static_cast<std::ptrdiff_t>(*end));
  } catch (const nlohmann::json::exception& e) {
    return failWith(common::Error("json: " + common::protocol::jsonExceptionText(e), common::ErrorKind::kInvalid));
  }
  mode_ = Mode::kBetween;
  depth_ = 0;
  in_string_ = escape_ = false;
  // The bytes after the value stay for the next call: with 7{} the scalar ends at offset 1, and {}
  // is decoded then.
  pos_ = consumed_ = *end;
  return value;
}

}  // namespace wardend::protocol
