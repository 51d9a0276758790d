/*
 * Looks up map entries without copying; the returned pointer aims into the map itself.
 */
#include "common/channels/value.h"

namespace common::channels {

const Value* Value::find(const std::string& key) const {
  const auto* map = get<ValueMap>();
  if (map == nullptr) return nullptr;
  auto it = map->find(key);
  return it == map->end() ? nullptr : &it->second;
}

}  // namespace common::channels
