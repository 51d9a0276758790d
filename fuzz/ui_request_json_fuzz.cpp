// A request object as a peer may write it: any JSON value through the
// request decoder, and a decoded request back through the encoder.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "service/protocol/json_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nlohmann::json value = nlohmann::json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  auto request = wardend::protocol::decodeUiRequest(value);
  if (request) (void)wardend::protocol::encodeUiRequest(*request);
  (void)wardend::protocol::decodeTrustedNetworks(value);
  (void)wardend::protocol::decodeStatusUpdate(value);
  (void)wardend::protocol::decodePrimaryGateway(value);
  return 0;
}
