// The fixture of the tests that run wardend as the shipped unit in a booted
// Debian: boots the cached root with the build's programs in the unit's
// folder; at the end stops the service and finds no sanitizer report in its
// journal.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lab/system/booted_debian.h"
#include "lab/system/wardend_unit.h"
#include "lab/tests/lab_world.h"

namespace lab {

// The lab client's private key reached none of the logs.
void expectNoLabKey(const LabWorld& world, const std::string& logs);

class SystemTest : public ::testing::Test {
 protected:
  // Skips when not root; `binds` are more read-only folders, as in DebianOptions.
  void bootDebian(const std::string& networkNamespace, std::vector<std::pair<std::string, std::string>> binds = {});
  void TearDown() override;

  // What else the service's journal and log files must (not) hold.
  virtual void checkLogs(const std::string& /*logs*/) {}

  ProgramResult in(const std::string& command, std::chrono::seconds limit = 30s) const {
    return debian_.run(command, limit);
  }
  // The output of a command inside that has to succeed.
  std::string output(const std::string& command);

  // The shipped unit started, and a root client connected once the run has
  // logged `settled`, the end of its start-up reconcile.
  void startWardend(const std::string& settled);
  LabClient& client() { return *client_; }

  std::string wardendJournal() const { return lab::wardendJournal(debian_); }
  std::string currentRunJournal() const { return lab::currentRunJournal(debian_); }
  std::string wardendLog() const { return wardendLogFiles(debian_); }
  bool waitForLog(const std::string& line, std::chrono::seconds within = 30s) const {
    return waitForJournal(debian_, line, within);
  }
  std::vector<Session> sessions() const { return lab::sessions(debian_); }
  Session sessionById(const std::string& id) const;
  std::string logIn(const std::string& user, bool atTheSeat);

  BootedDebian debian_;
  std::unique_ptr<LabClient> client_;
};

}  // namespace lab
