// The sd-bus pieces the DNS backends share: owners that free what sd-bus
// hands out, error texts that keep the bus's own message, and one system bus
// connection per backend, opened again after the bus daemon dropped it.
#pragma once

#include <systemd/sd-bus.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/error.h"

namespace wardend::network_interface {

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// Frees an sd_bus_error on every path.
struct CallError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~CallError() { sd_bus_error_free(&error); }
  CallError() = default;
  CallError(const CallError&) = delete;
  CallError& operator=(const CallError&) = delete;
};

// "context: <the bus's message>" with the errno as its cause, or
// "context: <strerror>" when the bus gave no message.
common::Error busError(std::string_view context, int rc, const sd_bus_error* error);

// The system bus (DBUS_SYSTEM_BUS_ADDRESS honoured), calls limited to 5 s.
[[nodiscard]] common::Result<Bus> openSystemBus();

// True when `name` has an owner on the bus.
bool busNameHasOwner(sd_bus* bus, const char* name);

// One connection, used by one call at a time: sd-bus connections are not
// safe across threads. lock() opens it again when the daemon dropped it.
class SharedBus {
 public:
  explicit SharedBus(Bus bus) : bus_(std::move(bus)) {}
  class Held {
   public:
    Held(std::unique_lock<std::mutex> lock, sd_bus* bus) : lock_(std::move(lock)), bus_(bus) {}
    sd_bus* get() const { return bus_; }

   private:
    std::unique_lock<std::mutex> lock_;
    sd_bus* bus_;
  };
  [[nodiscard]] common::Result<Held> lock(std::string_view context);

 private:
  std::mutex mu_;
  Bus bus_;
};

}  // namespace wardend::network_interface
