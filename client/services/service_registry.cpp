/*
 * Keeps the one registry in a function-local static, built on first use.
 */
#include "client/services/service_registry.h"

namespace app {

ServiceRegistry& services() {
  static ServiceRegistry registry;
  return registry;
}

}  // namespace app
