// The changes the service makes to the machine while connected (the bypass
// and split-tunnel routes, the IPv6 block, the Nebula process, a DNS
// takeover), each one object that knows how to undo itself
// and owns the record that lets a start after a crash undo it. A connect
// builds a TunnelSession of them; a teardown reverts it kind by kind, each
// kind last change first (tunnel_steps.h). Used under the server's main lock
// only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "service/logging/logging.h"

namespace wardend::core {

class MachineChange {
 public:
  virtual ~MachineChange() = default;
  // What it changes, for log lines: "IPv6 block on \"eth0\"".
  virtual std::string describe() const = 0;
  // Records what a crash would leave first, then changes the machine. A
  // failure leaves nothing that revert could not undo.
  [[nodiscard]] virtual common::Status apply() = 0;
  // Puts back what apply changed and forgets the record once that held; a
  // failure keeps the record, so a later start tries again.
  [[nodiscard]] virtual common::Status revert() = 0;
};

// The changes of one connect, in the order they were applied.
class TunnelSession {
 public:
  // Applies the change and keeps it for the teardown. A change that fails
  // to apply is reverted at once (it may have done half its work; a failure
  // of that undo is logged) and the apply's error is returned unchanged, for
  // the caller to give it context.
  [[nodiscard]] common::Status apply(std::unique_ptr<MachineChange> change);
  // Reverts every change, last applied first; every revert runs whatever
  // the others did. Returns the failures, each with what it was about.
  std::vector<common::Error> revertAll();
  // The change of type T, if one was applied; for changes a later step of
  // the same connect adds to (the DNS takeover after the handshake).
  template <class T>
  T* find() const {
    for (const auto& change : changes_) {
      if (auto* found = dynamic_cast<T*>(change.get())) return found;
    }
    return nullptr;
  }
  // Every change of type T, in the order they were applied.
  template <class T>
  std::vector<T*> findAll() const {
    std::vector<T*> found;
    for (const auto& change : changes_) {
      if (auto* one = dynamic_cast<T*>(change.get())) found.push_back(one);
    }
    return found;
  }
  // Reverts the changes of type T, last applied first, and takes them out;
  // the others stay. Returns the failures as revertAll does.
  template <class T>
  std::vector<common::Error> revertAllOf() {
    std::vector<common::Error> failures;
    for (auto it = changes_.rbegin(); it != changes_.rend();) {
      if (dynamic_cast<T*>(it->get()) == nullptr) {
        ++it;
        continue;
      }
      revertInto(**it, failures);
      it = std::make_reverse_iterator(changes_.erase(std::next(it).base()));
    }
    return failures;
  }
  // Takes the change of type T out without reverting it; null when none.
  template <class T>
  std::unique_ptr<T> release() {
    for (auto it = changes_.begin(); it != changes_.end(); ++it) {
      if (dynamic_cast<T*>(it->get()) != nullptr) {
        std::unique_ptr<T> found(static_cast<T*>(it->release()));
        changes_.erase(it);
        return found;
      }
    }
    return nullptr;
  }
  bool empty() const { return changes_.empty(); }

 private:
  // Reverts the change; a failure goes to `failures` with what it was about.
  static void revertInto(MachineChange& change, std::vector<common::Error>& failures);

  std::vector<std::unique_ptr<MachineChange>> changes_;
};

// Undoes each entry an earlier run's crash record lists, every one whatever
// the others did. The record's read failure, or each undo's failure as it
// happens, is logged, so it keeps its place among the undo's own lines.
template <class Entry, class Undo>
void undoLeftovers(const common::Result<std::vector<Entry>>& record, Undo&& undo) {
  if (!record) {
    logging::ErrorLogf("%v", record.error());
    return;
  }
  for (const Entry& entry : *record) {
    if (auto undone = undo(entry); !undone) logging::ErrorLogf("%v", undone.error());
  }
}

}  // namespace wardend::core
