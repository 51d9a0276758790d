// A request object as a peer may write it: any JSON value through the
// request decoder, and a decoded request back through the encoder.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "common/protocol/json_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nlohmann::json value = nlohmann::json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  auto request = common::protocol::decodeUiRequest(value);
  if (request) (void)common::protocol::encodeUiRequest(*request);
  (void)common::protocol::decodeTrustedNetworks(value);
  (void)common::protocol::decodeStatusUpdate(value);
  (void)common::protocol::decodePrimaryGateway(value);
  return 0;
}
