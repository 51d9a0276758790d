#include "service/network_interface/system_bus_linux.h"

#include "common/format.h"

namespace wardend::network_interface {

namespace {
constexpr std::uint64_t kCallTimeoutUsec = 5'000'000;
}  // namespace

common::Error busError(std::string_view context, int rc, const sd_bus_error* error) {
  if (error != nullptr && sd_bus_error_is_set(error)) {
    return common::Error::withCause(
        common::sprintf("%s: %s", context, error->message != nullptr ? error->message : error->name),
        common::Error::fromErrno("", -rc));
  }
  return common::Error::fromErrno(context, -rc);
}

common::Result<Bus> openSystemBus() {
  sd_bus* raw = nullptr;
  if (int rc = sd_bus_open_system(&raw); rc < 0) return common::fail(busError("open system bus", rc, nullptr));
  Bus bus(raw);
  (void)sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutUsec);
  return bus;
}

bool busNameHasOwner(sd_bus* bus, const char* name) { return sd_bus_get_name_creds(bus, name, 0, nullptr) >= 0; }

common::Result<SharedBus::Held> SharedBus::lock(std::string_view context) {
  std::unique_lock lock(mu_);
  if (sd_bus_is_open(bus_.get()) <= 0) {
    auto fresh = openSystemBus();
    if (!fresh) return common::fail(fresh.error().wrap(context));
    bus_ = std::move(*fresh);
  }
  sd_bus* raw = bus_.get();
  return Held(std::move(lock), raw);
}

}  // namespace wardend::network_interface
