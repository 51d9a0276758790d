/*
 * Formats text printf-style from type-erased arguments and does the UTF-8 work that quoting needs.
 * One walker parses the format and numbers its verbs; formatArgs uses it to build the text and
 * wrappedErrorOf to find the error at %w, so both agree on which argument belongs to which verb.
 * Each verb with an argument is turned into text and then padded by formatOne. A missing or
 * surplus argument shows up as a "%!" marker in the output.
 */
#include "common/format.h"

#include <fmt/format.h>

#include <algorithm>

namespace common {

// The high bits of the first byte give the length, and each continuation byte adds six bits: E2 9C
// 93 goes 0x2, 0x9C, 0x2713. `pos` must be inside the text, as the first byte is read unchecked.
std::pair<char32_t, std::size_t> decodeRune(std::string_view s, std::size_t pos) {
  constexpr std::pair<char32_t, std::size_t> kInvalid{0xFFFD, 1};
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len;
  char32_t rune;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, rune = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, rune = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, rune = b0 & 0x07, min = 0x10000;
  } else {
    return kInvalid;
  }
  // Must come before the loop, which reads the continuation bytes without a bounds check.
  if (pos + len > s.size()) return kInvalid;
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return kInvalid;
    rune = (rune << 6) | (b & 0x3F);
  }
  // `min` rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
  // Surrogates and values past U+10FFFF are refused as well.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return kInvalid;
  return {rune, len};
}

// The inverse of decodeRune: U+00FC becomes C3 BC. The value is not validated, so the caller must
// pass a real code point.
void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool isSpaceRune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

bool isPrintableRune(char32_t r) {
  if (r == ' ') return true;
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r >= 0x80 && r <= 0xA0) return false;  // C1 controls and no-break space
  // The ASCII blank was accepted above, so this turns away just the other white space.
  if (isSpaceRune(r)) return false;
  // Format characters, private use and non-characters do not print; this
  // covers the ranges that occur in practice rather than the whole tables.
  if (r == 0xAD || r == 0x061C || r == 0x180E || r == 0xFEFF) return false;
  if (r >= 0x200B && r <= 0x200F) return false;
  if (r >= 0x202A && r <= 0x202E) return false;
  if (r >= 0x2060 && r <= 0x206F) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xFFF0 && r <= 0xFFFB) return false;
  // Matches the last two code points of every plane, such as U+FFFE and U+1FFFF.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xF0000) return false;
  return true;
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    auto [rune, len] = decodeRune(text, i);
    // A genuine U+FFFD in the text decodes with length 3, so length 1 marks an invalid byte; it is
    // escaped raw and decoding resumes at the next byte.
    if (rune == 0xFFFD && len == 1 && static_cast<unsigned char>(text[i]) >= 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      i += 1;
      continue;
    }
    i += len;
    // Each `continue` moves on to the next rune of the outer loop; `break` only leaves the switch
    // for the printable test below.
    switch (rune) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (isPrintableRune(rune)) {
      appendRune(out, rune);
    } else if (rune < 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(rune));
    } else if (rune < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(rune));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<unsigned>(rune));
    }
  }
  out += '"';
  return out;
}

namespace {

// The parsed flags and numbers of one verb. A precision of -1 means none was given, which differs
// from an explicit 0.
struct Spec {
  bool minus = false;
  bool plus = false;
  bool zero = false;
  int width = 0;
  int precision = -1;
};

// Width is counted in bytes. Left alignment wins over zero fill, and zeros apply only to numbers.
std::string pad(std::string text, const Spec& spec, bool numeric) {
  const auto width = static_cast<std::size_t>(spec.width);
  if (text.size() >= width) return text;
  const std::size_t fill = width - text.size();
  if (spec.minus) return text + std::string(fill, ' ');
  if (spec.zero && numeric) {
    // Zeros go between the sign and the digits: -5 at width 4 becomes -005.
    const bool sign = !text.empty() && (text[0] == '-' || text[0] == '+');
    return sign ? text.substr(0, 1) + std::string(fill, '0') + text.substr(1)
                : std::string(fill, '0') + text;
  }
  return std::string(fill, ' ') + text;
}

// Declared early because lists and their items call each other recursively.
std::string naturalText(const FormatArg& arg, char verb);

std::string floatText(double v) { return fmt::format("{}", v); }

std::string listText(const FormatArg& arg, char verb) {
  std::string out = "[";
  for (std::size_t i = 0; i < arg.items.size(); ++i) {
    if (i > 0) out += ' ';
    out += naturalText(arg.items[i], verb);
  }
  return out + "]";
}

// The verb matters only when it is 'q', which quotes texts and error messages; lists pass it on,
// so each item is quoted separately. A kError argument must have its error pointer set.
std::string naturalText(const FormatArg& arg, char verb) {
  switch (arg.kind) {
    case FormatArg::Kind::kText: return verb == 'q' ? quote(arg.text) : arg.text;
    case FormatArg::Kind::kSigned: return std::to_string(arg.signed_value);
    case FormatArg::Kind::kUnsigned: return std::to_string(arg.unsigned_value);
    case FormatArg::Kind::kBoolean: return arg.boolean ? "true" : "false";
    case FormatArg::Kind::kFloating: return floatText(arg.floating);
    case FormatArg::Kind::kError:
      return verb == 'q' ? quote(arg.error->message()) : arg.error->message();
    case FormatArg::Kind::kList: return listText(arg, verb);
  }
  return {};
}

std::string hexText(const FormatArg& arg, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  switch (arg.kind) {
    case FormatArg::Kind::kSigned: {
      const auto v = arg.signed_value;
      // Negating in unsigned arithmetic keeps the smallest int64 from overflowing; -255 yields
      // magnitude 255 and prints as -ff.
      const auto magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
      return (v < 0 ? "-" : "") + (upper ? fmt::format("{:X}", magnitude) : fmt::format("{:x}", magnitude));
    }
    case FormatArg::Kind::kUnsigned:
      return upper ? fmt::format("{:X}", arg.unsigned_value) : fmt::format("{:x}", arg.unsigned_value);
    case FormatArg::Kind::kText: {
      std::string out;
      // Two digits per byte; unsigned char keeps bytes from 0x80 up from becoming negative
      // indexes.
      for (unsigned char c : arg.text) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
      }
      return out;
    }
    case FormatArg::Kind::kList: {
      std::string out = "[";
      for (std::size_t i = 0; i < arg.items.size(); ++i) {
        if (i > 0) out += ' ';
        out += hexText(arg.items[i], upper);
      }
      return out + "]";
    }
    default:
      // Booleans, floating values and errors have no hex form here and keep their natural text.
      return naturalText(arg, 'v');
  }
}

bool isNumeric(const FormatArg& arg) {
  return arg.kind == FormatArg::Kind::kSigned || arg.kind == FormatArg::Kind::kUnsigned ||
         arg.kind == FormatArg::Kind::kFloating;
}

std::string formatOne(const FormatArg& arg, char verb, const Spec& spec) {
  std::string text;
  switch (verb) {
    case 'v':
    case 's':
    case 'w':
      text = naturalText(arg, verb);
      // Precision shortens plain text under %s only, so "%.2s" of "abc" gives "ab" while errors
      // and lists stay whole.
      if (verb == 's' && spec.precision >= 0 && arg.kind == FormatArg::Kind::kText) {
        text = text.substr(0, static_cast<std::size_t>(spec.precision));
      }
      break;
    case 'q':
      text = naturalText(arg, 'q');
      break;
    case 'd':
      // Returns at once, so the mismatch marker gets neither sign nor padding.
      if (!isNumeric(arg) || arg.kind == FormatArg::Kind::kFloating) return "%!d(" + naturalText(arg, 'v') + ")";
      text = naturalText(arg, 'v');
      break;
    case 'x':
    case 'X':
      text = hexText(arg, verb == 'X');
      break;
    case 'f':
      if (arg.kind != FormatArg::Kind::kFloating) return "%!f(" + naturalText(arg, 'v') + ")";
      // Six decimals when no precision is given: 1.5 prints as 1.500000.
      text = fmt::format("{:.{}f}", arg.floating, spec.precision < 0 ? 6 : spec.precision);
      break;
    case 't':
      text = naturalText(arg, 'v');
      break;
    default:
      return std::string("%!") + verb + "(" + naturalText(arg, 'v') + ")";
  }
  // The plus is added before padding so that zeros land behind it: "%+05d" of 7 gives +0007.
  if (spec.plus && isNumeric(arg) && !text.empty() && text[0] != '-') text = "+" + text;
  return pad(std::move(text), spec, isNumeric(arg));
}

// Walks the format once, calling `onVerb(verb, spec, argIndex)` for each verb
// that consumes an argument and `onText` for literal text.
template <class OnText, class OnVerb>
void walkFormat(std::string_view format, OnText onText, OnVerb onVerb) {
  // Advances only for verbs that take an argument; "%%" leaves it alone.
  std::size_t argIndex = 0;
  for (std::size_t i = 0; i < format.size();) {
    const std::size_t next = format.find('%', i);
    if (next == std::string_view::npos) {
      onText(format.substr(i));
      return;
    }
    onText(format.substr(i, next - i));
    i = next + 1;
    if (i >= format.size()) {
      onText("%!(NOVERB)");
      return;
    }
    if (format[i] == '%') {
      onText("%");
      ++i;
      continue;
    }
    Spec spec;
    // Leading zeros are taken as flags, so the width starts at the first other digit: "%02x" sets
    // the zero flag and width 2. Blank and '#' are accepted without effect.
    for (; i < format.size(); ++i) {
      const char c = format[i];
      if (c == '-') spec.minus = true;
      else if (c == '+') spec.plus = true;
      else if (c == '0') spec.zero = true;
      else if (c == ' ' || c == '#') continue;
      else break;
    }
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      spec.width = spec.width * 10 + (format[i++] - '0');
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A dot without digits therefore means precision 0.
      spec.precision = 0;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        spec.precision = spec.precision * 10 + (format[i++] - '0');
      }
    }
    if (i >= format.size()) {
      onText("%!(NOVERB)");
      return;
    }
    onVerb(format[i], spec, argIndex++);
    ++i;
  }
}

}  // namespace

std::string formatArgs(std::string_view format, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  std::size_t used = 0;
  walkFormat(
      format, [&](std::string_view text) { out += text; },
      [&](char verb, const Spec& spec, std::size_t index) {
        if (index >= args.size()) {
          out += std::string("%!") + verb + "(MISSING)";
          return;
        }
        // Indexes arrive in rising order, so this ends as the count of consumed arguments and
        // marks where the surplus starts.
        used = index + 1;
        out += formatOne(args[index], verb, spec);
      });
  if (used < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t i = used; i < args.size(); ++i) {
      if (i > used) out += ", ";
      out += naturalText(args[i], 'v');
    }
    out += ")";
  }
  return out;
}

std::optional<Error> wrappedErrorOf(std::string_view format, std::span<const FormatArg> args) {
  std::optional<Error> found;
  walkFormat(
      format, [](std::string_view) {},
      [&](char verb, const Spec&, std::size_t index) {
        // The first %w that holds an error wins; a missing argument or one of another kind is
        // passed over, leaving room for a later %w.
        if (verb == 'w' && !found && index < args.size() && args[index].error) {
          found = *args[index].error;
        }
      });
  return found;
}

}  // namespace common
