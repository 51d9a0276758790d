/*
 * Takes the finished PNG apart with readers of its own and then looks at single pixels. chunksOf()
 * splits the file and checks the CRCs, inflateStored() recovers the rows from the IDAT data, and
 * the test indexes into those rows. The helpers use EXPECT, so they report a mismatch and go on
 * parsing; the test itself uses ASSERT for the sizes that its later indexing depends on.
 */
#include "lab/servers/avatar_png.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace lab {
namespace {

// Does no bounds check; four bytes must be present from `at` on.
std::uint32_t bigEndian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// The chunks of a PNG file, each checked against its CRC by a bitwise CRC
// (not the table the writer uses).
struct Chunk {
  std::string type;
  std::string data;
};

std::uint32_t bitwiseCrc(std::string_view bytes) {
  std::uint32_t crc = 0xffffffffU;
  for (char byte : bytes) {
    crc ^= static_cast<std::uint8_t>(byte);
    // 0U - (crc & 1U) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320U & (0U - (crc & 1U)));
  }
  return ~crc;
}

std::vector<Chunk> chunksOf(const std::string& png) {
  std::vector<Chunk> chunks;
  std::size_t at = 8;
  // Twelve bytes is the smallest chunk: length, type and CRC of four bytes each, with no data.
  // IEND is exactly that.
  while (at + 12 <= png.size()) {
    const std::uint32_t length = bigEndian(png, at);
    const std::string typed = png.substr(at + 4, 4 + length);
    EXPECT_EQ(bigEndian(png, at + 8 + length), bitwiseCrc(typed)) << typed.substr(0, 4);
    chunks.push_back({typed.substr(0, 4), typed.substr(4)});
    at += 12 + length;
  }
  // Ending exactly at the file's size shows that no bytes trail the last chunk.
  EXPECT_EQ(at, png.size());
  return chunks;
}

// The bytes of a zlib stream made of stored blocks.
std::string inflateStored(const std::string& stream) {
  // zlib wants the two header bytes, read as one big-endian number, to be a multiple of 31: 0x7801
  // is 30721, or 31 * 991.
  EXPECT_EQ(((static_cast<std::uint8_t>(stream[0]) << 8) | static_cast<std::uint8_t>(stream[1])) % 31, 0);
  std::string out;
  std::size_t at = 2;
  bool last = false;
  while (!last) {
    // Bit 0 marks the last block and bits 1 and 2 give its type, zero for stored.
    last = (stream[at] & 1) != 0;
    EXPECT_EQ(stream[at] & 6, 0) << "stored blocks only";
    const std::size_t length = static_cast<std::uint8_t>(stream[at + 1]) | (static_cast<std::uint8_t>(stream[at + 2]) << 8);
    const std::size_t inverse = static_cast<std::uint8_t>(stream[at + 3]) | (static_cast<std::uint8_t>(stream[at + 4]) << 8);
    EXPECT_EQ(length ^ 0xffff, inverse);
    out += stream.substr(at + 5, length);
    at += 5 + length;
  }
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (char byte : out) {
    a = (a + static_cast<std::uint8_t>(byte)) % 65521;
    b = (b + a) % 65521;
  }
  // The loop leaves `at` just past the last block, where the checksum stands.
  EXPECT_EQ(bigEndian(stream, at), (b << 16) | a);
  return out;
}

TEST(AvatarPngTest, IsAValidRgbaPngOfAFigureInADiscWithClearCorners) {
  const std::string png = avatarPng();
  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));
  const auto chunks = chunksOf(png);
  ASSERT_EQ(chunks.size(), 3U);
  EXPECT_EQ(chunks[0].type, "IHDR");
  EXPECT_EQ(bigEndian(chunks[0].data, 0), static_cast<std::uint32_t>(kAvatarSide));
  EXPECT_EQ(bigEndian(chunks[0].data, 4), static_cast<std::uint32_t>(kAvatarSide));
  // The explicit length keeps the zero bytes, which would otherwise end the literal.
  EXPECT_EQ(chunks[0].data.substr(8), std::string("\x08\x06\x00\x00\x00", 5));
  EXPECT_EQ(chunks[1].type, "IDAT");
  EXPECT_EQ(chunks[2].type, "IEND");

  const std::string raw = inflateStored(chunks[1].data);
  const std::size_t stride = 1 + 4 * kAvatarSide;
  ASSERT_EQ(raw.size(), stride * kAvatarSide);
  // Skips whole rows, then the filter byte, then four bytes per pixel: (48, 36) starts at 36 * 385
  // + 1 + 192 = 14053.
  auto pixel = [&](int x, int y) { return raw.substr(static_cast<std::size_t>(y) * stride + 1 + 4 * x, 4); };
  for (int y = 0; y < kAvatarSide; ++y) EXPECT_EQ(raw[static_cast<std::size_t>(y) * stride], 0) << "filter of row " << y;
  EXPECT_EQ(pixel(0, 0), std::string(4, '\0')) << "outside the disc is clear";
  EXPECT_EQ(pixel(kAvatarSide / 2, kAvatarSide * 38 / 100), std::string("\xd3\xe4\xf8\xff", 4)) << "the head";
  // Row 9 is about 27 above the head's centre, outside its radius of 16.32 but still within the
  // disc.
  EXPECT_EQ(pixel(kAvatarSide / 2, kAvatarSide / 10), std::string("\x00\x61\xa4\xff", 4)) << "the disc";
}

}  // namespace
}  // namespace lab
