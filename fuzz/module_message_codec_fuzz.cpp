// A message on the channels between the host and the client module, as the
// other side may send it: through the value, method-call and reply decoders.
// Whatever decodes encodes to bytes that decode to that same encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/module_messages/codec.h"

namespace {

using namespace common::module_messages;

template <class Decoded>
void checkStable(const Bytes& once, common::Result<Decoded> (*decode)(const Bytes&), Bytes (*encode)(const Decoded&)) {
  auto again = decode(once);
  if (!again || encode(*again) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes bytes(data, data + size);
  if (auto value = decodeValue(bytes)) checkStable(encodeValue(*value), decodeValue, encodeValue);
  if (auto call = decodeMethodCall(bytes)) checkStable(encodeMethodCall(*call), decodeMethodCall, encodeMethodCall);
  if (auto reply = decodeReply(bytes)) checkStable(encodeReply(*reply), decodeReply, encodeReply);
  return 0;
}
