// The machines the kill campaign runs on: the lab's client namespace with
// wardend run directly and a plain resolv.conf (kill_campaign_lab.cpp), or a
// booted Debian whose uplink a network manager runs, with wardend as the
// shipped unit (kill_campaign_booted.cpp).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lab/tests/lab_world.h"

namespace bench {

// What a run compares: each part by name, in a fixed order.
struct Part {
  std::string name;
  bool route_table = false;    // differs while the network is changed
  bool must_be_empty = false;  // something of the service
  std::string value;
};
using Snapshot = std::vector<Part>;

class CampaignMachine {
 public:
  virtual ~CampaignMachine() = default;

  // Brings the machine up with wardend started and a client connected; an
  // error text, or empty.
  virtual std::string up() = 0;
  virtual lab::LabClient& client() = 0;
  virtual nlohmann::json connectRequest() const = 0;
  virtual Snapshot take() const = 0;
  // How long the machine may take to settle by itself after a disconnect
  // (a network manager pushing its settings again).
  virtual std::chrono::seconds settleTime() const = 0;

  // The log of the current run of wardend, and a name for it.
  virtual std::string log() const = 0;
  virtual std::string logName() const = 0;
  // As a crash would: no teardown runs.
  virtual void kill() = 0;
  // wardend started again and settled, a client connected; an error text, or empty.
  virtual std::string restart() = 0;

  // The network change of its phase: begins it (it may still be going on
  // when this returns); false when it could not begin.
  virtual bool beginChange() = 0;
  // Waits until the change is complete and the service connected again; an
  // error text, or empty.
  virtual std::string completeChange() = 0;
  // True when the change leaves other route tables until it is undone.
  virtual bool changeMovesRoutes() const = 0;
  // Puts the network back as before the change and waits until the service
  // has settled on it; an error text, or empty.
  virtual std::string undoChange() = 0;
  virtual const char* changeName() const = 0;
};

std::unique_ptr<CampaignMachine> makeLabMachine();
// On one of lab/system/managed_uplink.h's stacks, by its name; null when
// there is none of that name.
std::unique_ptr<CampaignMachine> makeBootedMachine(const std::string& stack);

// The service's records of what it changed and must put back under its
// storage root, and a kept original resolv.conf at `resolvConf`; empty when
// there are none.
std::string takeoverMarks(const std::string& storageRoot, const std::string& resolvConf);

}  // namespace bench
