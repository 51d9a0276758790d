// The bytes a local peer writes to the service's socket, cut into reads of
// the sizes the input names, as a connection would see them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/protocol/json_codec.h"
#include "service/protocol/request_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the read size, so values spanning reads are covered.
  const std::size_t piece = std::size_t{data[0]} + 1;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  wardend::protocol::RequestStreamDecoder decoder;
  auto drain = [&decoder] {
    while (true) {
      auto value = decoder.next();
      if (!value || !*value) return value.has_value();
      // Every value the stream yields goes on to the request decoder.
      (void)common::protocol::decodeUiRequest(**value);
    }
  };
  while (!bytes.empty()) {
    decoder.feed(bytes.substr(0, piece));
    bytes.remove_prefix(std::min(piece, bytes.size()));
    if (!drain()) return 0;
  }
  decoder.finish();
  drain();
  return 0;
}
