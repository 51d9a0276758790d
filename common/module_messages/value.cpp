/*
 * Looks up map entries through get, so a non-map value yields nullptr instead of throwing.
 */
#include "common/module_messages/value.h"

namespace common::module_messages {

const Value* Value::find(const std::string& key) const {
  const auto* map = get<ValueMap>();
  if (map == nullptr) return nullptr;
  auto it = map->find(key);
  return it == map->end() ? nullptr : &it->second;
}

}  // namespace common::module_messages
