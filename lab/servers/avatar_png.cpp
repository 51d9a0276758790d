/*
 * Computes the picture pixel by pixel and wraps it in the layers of a PNG file. avatarPng() lays
 * out the rows, each with a leading filter byte, zlibStored() frames them as an uncompressed zlib
 * stream, and putChunk() adds length and CRC. Two checksums are involved: Adler-32 over the raw
 * rows inside the stream, and CRC-32 over each chunk around it.
 */
#include "lab/servers/avatar_png.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace lab {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

constexpr Pixel kBackground{0x00, 0x61, 0xa4, 0xff};
constexpr Pixel kFigure{0xd3, 0xe4, 0xf8, 0xff};
constexpr Pixel kClear{0, 0, 0, 0};

std::uint32_t crc32(std::string_view bytes) {
  // Built on the first call and then shared; C++ makes this initialisation happen once even with
  // several threads.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xedb88320U ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xffffffffU;
  for (char byte : bytes) c = table[(c ^ static_cast<std::uint8_t>(byte)) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffU;
}

// For the single byte "a" (97), a becomes 98 and b becomes 98, giving 0x00620062.
std::uint32_t adler32(std::string_view bytes) {
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (char byte : bytes) {
    a = (a + static_cast<std::uint8_t>(byte)) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

void putBigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// The length counts data alone, while the CRC covers type and data. An empty chunk such as IEND
// therefore has length 0 but still a CRC over its four letters.
void putChunk(std::string& out, std::string_view type, std::string_view data) {
  putBigEndian(out, static_cast<std::uint32_t>(data.size()));
  std::string typed(type);
  typed += data;
  out += typed;
  putBigEndian(out, crc32(typed));
}

Pixel pixelAt(int x, int y) {
  const double centre = kAvatarSide / 2.0;
  const double px = x + 0.5;
  const double py = y + 0.5;
  // Measured from pixel centres: pixel (0, 0) lies about 67 from the middle, beyond the radius of
  // 48, so it is clear. Testing the disc first also trims the shoulders, whose circle reaches
  // below the picture.
  if (std::hypot(px - centre, py - centre) > centre) return kClear;
  const bool head = std::hypot(px - centre, py - 0.38 * kAvatarSide) < 0.17 * kAvatarSide;
  const bool shoulders = std::hypot(px - centre, py - 0.98 * kAvatarSide) < 0.36 * kAvatarSide;
  return head || shoulders ? kFigure : kBackground;
}

// The scanlines, each led by filter type 0, as a zlib stream of stored
// blocks (at most 65,535 bytes each).
std::string zlibStored(std::string_view raw) {
  std::string out = {0x78, 0x01};
  std::size_t offset = 0;
  // Runs at least once, so empty input still gets a final block. The avatar's 96 rows of 385 bytes
  // make 36,960, which fit in one.
  do {
    const std::size_t length = std::min<std::size_t>(raw.size() - offset, 65535);
    const bool last = offset + length == raw.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<char>(length & 0xff));
    out.push_back(static_cast<char>(length >> 8));
    // The length's complement follows it, low byte first: 36,960 is 0x9060, written 60 90 and then
    // 9f 6f.
    out.push_back(static_cast<char>(~length & 0xff));
    out.push_back(static_cast<char>((~length >> 8) & 0xff));
    out.append(raw.substr(offset, length));
    offset += length;
  } while (offset < raw.size());
  putBigEndian(out, adler32(raw));
  return out;
}

}  // namespace

std::string avatarPng() {
  std::string raw;
  for (int y = 0; y < kAvatarSide; ++y) {
    raw.push_back(0);
    for (int x = 0; x < kAvatarSide; ++x) {
      for (std::uint8_t channel : pixelAt(x, y)) raw.push_back(static_cast<char>(channel));
    }
  }
  std::string header;
  putBigEndian(header, kAvatarSide);
  putBigEndian(header, kAvatarSide);
  // Bit depth 8, colour type 6 (RGBA), deflate, adaptive filtering, no interlace.
  header += std::string{8, 6, 0, 0, 0};
  std::string png = "\x89PNG\r\n\x1a\n";
  putChunk(png, "IHDR", header);
  putChunk(png, "IDAT", zlibStored(raw));
  putChunk(png, "IEND", "");
  return png;
}

}  // namespace lab
