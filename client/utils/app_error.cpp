/*
 * Rethrows a captured exception so that catching it by type can yield its text.
 */
#include "client/utils/app_error.h"

namespace app {

std::string errorText(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace app
