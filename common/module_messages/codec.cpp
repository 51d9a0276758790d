/*
 * Turns values, method calls and replies into bytes and back. The encoders append to one growing
 * buffer through the put helpers, and the decoders walk the same layout with a Reader, whose
 * cursor moves forward as each piece is taken. A failed step ends the decoding and its error goes
 * straight back to the caller. After the last piece each decoder calls end(), so bytes left over
 * count as an error too. Writer and reader must agree on tags, order and sizes, so change both
 * together.
 */
#include "common/module_messages/codec.h"

#include <bit>
#include <cstring>

namespace common::module_messages {
namespace {

// These numbers are the wire format: put() writes them and Reader::value() switches on them, so
// renumbering one breaks every peer that still uses the old value. The two booleans are told apart
// by tag alone and have no payload.
enum Tag : std::uint8_t {
  kNull = 0,
  kFalse = 1,
  kTrue = 2,
  kInt = 3,
  kReal = 4,
  kText = 5,
  kBytes = 6,
  kList = 7,
  kMap = 8,
};
constexpr std::uint8_t kEnvelopeSuccess = 0;
constexpr std::uint8_t kEnvelopeError = 1;
// Bounds recursion so a hostile message cannot exhaust the stack.
constexpr int kMaxDepth = 64;

// Lowest byte first, whatever the machine's own byte order: 258 becomes 02 01 followed by six zero
// bytes. Reader::u64() reverses it.
void putU64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Seven bits per byte, lowest group first, with the top bit set while more follow. 300 gives AC
// 02: its low seven bits are 2C, marked with 80, and 2 remains. The loop tests at the bottom so
// that zero still writes one byte.
void putSize(Bytes& out, std::size_t n) {
  // LEB128: small sizes (the common case) take one byte.
  do {
    std::uint8_t b = n & 0x7f;
    n >>= 7;
    out.push_back(n != 0 ? (b | 0x80) : b);
  } while (n != 0);
}

void putText(Bytes& out, const std::string& s) {
  putSize(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

void put(Bytes& out, const Value& value) {
  const auto& s = value.storage();
  if (std::holds_alternative<std::monostate>(s)) {
    out.push_back(kNull);
  } else if (const auto* b = std::get_if<bool>(&s)) {
    out.push_back(*b ? kTrue : kFalse);
  } else if (const auto* i = std::get_if<std::int64_t>(&s)) {
    out.push_back(kInt);
    putU64(out, static_cast<std::uint64_t>(*i));
  } else if (const auto* d = std::get_if<double>(&s)) {
    out.push_back(kReal);
    // Copies the bit pattern rather than converting the number, so negative zero and NaN survive
    // unchanged.
    putU64(out, std::bit_cast<std::uint64_t>(*d));
  } else if (const auto* t = std::get_if<std::string>(&s)) {
    out.push_back(kText);
    putText(out, *t);
  } else if (const auto* by = std::get_if<Bytes>(&s)) {
    out.push_back(kBytes);
    putSize(out, by->size());
    out.insert(out.end(), by->begin(), by->end());
  } else if (const auto* l = std::get_if<ValueList>(&s)) {
    out.push_back(kList);
    putSize(out, l->size());
    for (const auto& item : *l) put(out, item);
  } else if (const auto* m = std::get_if<ValueMap>(&s)) {
    out.push_back(kMap);
    putSize(out, m->size());
    // A key is written as bare text without a tag, since nothing else can stand there; only the
    // value after it is tagged.
    for (const auto& [k, v] : *m) {
      putText(out, k);
      put(out, v);
    }
  }
}

// Keeps a reference to the bytes, so the buffer must outlive the Reader. pos_ never passes the
// end, and the remaining-length subtractions below rely on that: they are unsigned and would wrap
// otherwise.
class Reader {
 public:
  explicit Reader(const Bytes& b) : b_(b) {}

  bool atEnd() const { return pos_ == b_.size(); }

  Result<std::uint8_t> byte() {
    if (pos_ >= b_.size()) return fail("channels: message truncated", ErrorKind::kInvalid);
    return b_[pos_++];
  }

  Result<std::uint64_t> u64() {
    if (b_.size() - pos_ < 8) return fail("channels: message truncated", ErrorKind::kInvalid);
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{b_[pos_ + i]} << (8 * i);
    pos_ += 8;
    return v;
  }

  // Accepts at most ten bytes, for shifts 0 to 63; a tenth byte that still asks for more is
  // refused. The limit against the remaining bytes also suits list and map counts, because each
  // item takes at least one byte, so a huge count fails here before any loop starts.
  Result<std::size_t> size() {
    std::uint64_t n = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      auto b = byte();
      if (!b) return std::unexpected(b.error());
      // Widened to 64 bits before the shift, because later groups move beyond bit 31.
      n |= std::uint64_t{*b & 0x7fu} << shift;
      if ((*b & 0x80) == 0) {
        // A size can never exceed what is left of the message.
        if (n > b_.size() - pos_) return fail("channels: size beyond message end", ErrorKind::kInvalid);
        return static_cast<std::size_t>(n);
      }
    }
    return fail("channels: size too long", ErrorKind::kInvalid);
  }

  Result<std::string> text() {
    auto n = size();
    if (!n) return std::unexpected(n.error());
    // Needs no length check of its own: size() has already made sure that this many bytes remain.
    std::string s(reinterpret_cast<const char*>(b_.data() + pos_), *n);
    pos_ += *n;
    return s;
  }

  // The outermost value has depth 0 and each list or map adds one, so depth 64 is still read and
  // 65 is refused. The check comes before the tag is taken, which stops the recursion at that
  // level.
  Result<Value> value(int depth) {
    if (depth > kMaxDepth) return fail("channels: value nested too deep", ErrorKind::kInvalid);
    auto tag = byte();
    if (!tag) return std::unexpected(tag.error());
    switch (*tag) {
      case kNull:
        return Value();
      case kFalse:
        return Value(false);
      case kTrue:
        return Value(true);
      case kInt: {
        auto v = u64();
        if (!v) return std::unexpected(v.error());
        return Value(static_cast<std::int64_t>(*v));
      }
      case kReal: {
        auto v = u64();
        if (!v) return std::unexpected(v.error());
        return Value(std::bit_cast<double>(*v));
      }
      case kText: {
        auto t = text();
        if (!t) return std::unexpected(t.error());
        return Value(std::move(*t));
      }
      case kBytes: {
        auto n = size();
        if (!n) return std::unexpected(n.error());
        Bytes out(b_.begin() + static_cast<std::ptrdiff_t>(pos_),
                  b_.begin() + static_cast<std::ptrdiff_t>(pos_ + *n));
        pos_ += *n;
        return Value(std::move(out));
      }
      case kList: {
        auto n = size();
        if (!n) return std::unexpected(n.error());
        ValueList list;
        for (std::size_t i = 0; i < *n; ++i) {
          auto item = value(depth + 1);
          if (!item) return std::unexpected(item.error());
          list.push_back(std::move(*item));
        }
        return Value(std::move(list));
      }
      case kMap: {
        auto n = size();
        if (!n) return std::unexpected(n.error());
        ValueMap map;
        for (std::size_t i = 0; i < *n; ++i) {
          auto key = text();
          if (!key) return std::unexpected(key.error());
          auto item = value(depth + 1);
          if (!item) return std::unexpected(item.error());
          // If a key appears twice the later value wins, so the map can hold fewer entries than
          // the count announced.
          map.insert_or_assign(std::move(*key), std::move(*item));
        }
        return Value(std::move(map));
      }
      default:
        return fail("channels: unknown value kind " + std::to_string(*tag), ErrorKind::kInvalid);
    }
  }

  Status end() {
    if (!atEnd()) return fail("channels: trailing bytes after value", ErrorKind::kInvalid);
    return ok();
  }

 private:
  const Bytes& b_;
  std::size_t pos_ = 0;
};

}  // namespace

Bytes encodeValue(const Value& value) {
  Bytes out;
  put(out, value);
  return out;
}

Result<Value> decodeValue(const Bytes& bytes) {
  Reader r(bytes);
  auto v = r.value(0);
  if (!v) return v;
  if (auto e = r.end(); !e) return std::unexpected(e.error());
  return v;
}

// The method name comes first as untagged text, then the argument as a tagged value;
// decodeMethodCall() reads them in that order.
Bytes encodeMethodCall(const MethodCall& call) {
  Bytes out;
  putText(out, call.method);
  put(out, call.argument);
  return out;
}

Result<MethodCall> decodeMethodCall(const Bytes& bytes) {
  Reader r(bytes);
  auto method = r.text();
  if (!method) return std::unexpected(method.error());
  auto arg = r.value(0);
  if (!arg) return std::unexpected(arg.error());
  if (auto e = r.end(); !e) return std::unexpected(e.error());
  return MethodCall{std::move(*method), std::move(*arg)};
}

// A success or error writes at least its envelope byte, so an empty result can only mean
// NotImplemented. Value(true) becomes 00 02: the success envelope, then the true tag.
Bytes encodeReply(const MethodReply& reply) {
  Bytes out;
  if (const auto* v = std::get_if<Value>(&reply)) {
    out.push_back(kEnvelopeSuccess);
    put(out, *v);
  } else if (const auto* e = std::get_if<MethodError>(&reply)) {
    out.push_back(kEnvelopeError);
    putText(out, e->code);
    putText(out, e->message);
    // This flag keeps missing details apart from details that are a null value: the first ends
    // with 0, the second with 1 and then the null tag.
    out.push_back(e->details ? 1 : 0);
    if (e->details) put(out, *e->details);
  }
  return out;
}

Result<MethodReply> decodeReply(const Bytes& bytes) {
  // Must come before the envelope is read, since byte() would report an empty message as
  // truncated.
  if (bytes.empty()) return MethodReply(NotImplemented{});
  Reader r(bytes);
  auto kind = r.byte();
  if (!kind) return std::unexpected(kind.error());
  MethodReply reply;
  if (*kind == kEnvelopeSuccess) {
    auto v = r.value(0);
    if (!v) return std::unexpected(v.error());
    reply = std::move(*v);
  } else if (*kind == kEnvelopeError) {
    MethodError err;
    auto code = r.text();
    if (!code) return std::unexpected(code.error());
    auto message = r.text();
    if (!message) return std::unexpected(message.error());
    err.code = std::move(*code);
    err.message = std::move(*message);
    auto has_details = r.byte();
    if (!has_details) return std::unexpected(has_details.error());
    if (*has_details != 0) {
      auto details = r.value(0);
      if (!details) return std::unexpected(details.error());
      err.details = std::move(*details);
    }
    reply = std::move(err);
  } else {
    return fail("channels: unknown reply envelope " + std::to_string(*kind), ErrorKind::kInvalid);
  }
  if (auto e = r.end(); !e) return std::unexpected(e.error());
  return reply;
}

}  // namespace common::module_messages
