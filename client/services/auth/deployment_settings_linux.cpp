// Same as: the folder of the shared object that holds this code, as dladdr
// reports it (the host loads it as data/app.so).
#include <dlfcn.h>

#include "client/services/auth/deployment_settings.h"
#include "client/utils/app_error.h"

namespace app {

std::filesystem::path moduleDirectory() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&moduleDirectory), &info) == 0 || info.dli_fname == nullptr) {
    throw AppError("cannot locate the client module");
  }
  return std::filesystem::absolute(info.dli_fname).parent_path();
}

}  // namespace app
