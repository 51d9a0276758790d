// DNS takeover once the tunnel is up, and the restore at teardown and after
// a crash. The snapshot on disk holds the settings from before the first
// takeover until they have been put back; a mark in the storage root names
// each interface taken over, for a start with nobody logged in. Only what
// this service took over is ever restored: a teardown without a takeover
// leaves every resolver setting as it was.
#include "service/core/dns_takeover.h"

#include <algorithm>

#include "service/core/saved_state.h"
#include "service/logging/logging.h"
#include "service/network_interface/previous_dns.h"

namespace wardend::core {

namespace ni = network_interface;
using logging::ErrorLogf;
using logging::Errorf;
using logging::Infof;
using logging::Warningf;

namespace {

// An IPv6 source marked static with an empty list gives false, since there is then nothing to
// lose. The result only decides whether a warning is logged; the snapshot is applied either way.
bool staticIPv6Listed(const ni::PreviousDNSSettings& settings) {
  return settings.v6_source == ni::kDNSSourceStatic && !settings.v6_servers.empty();
}

void forgetDnsTakeover(OsStorage& storage, const std::string& name) {
  if (auto forgotten = forgetChangedInterface(storage, ChangedSetting::dnsTakenOver, name); !forgotten) {
    Warningf("supervisor: could not clear the DNS takeover mark of %q: %v", name, forgotten.error());
  }
}

}  // namespace

DnsTakeover::DnsTakeover(ni::DnsControl& dns, OsStorage& storage, ni::NetworkInterface primary,
                         std::optional<ni::NetworkInterface> tunnel, std::vector<ni::IpAddress> servers,
                         CaptureCause cause)
    : dns_(dns),
      storage_(storage),
      primary_(std::move(primary)),
      tunnel_(std::move(tunnel)),
      servers_(std::move(servers)),
      cause_(cause) {}

std::string DnsTakeover::describe() const { return common::sprintf("DNS takeover on %q", primary_.display_name); }

common::Status DnsTakeover::apply() {
  capturePreviousDNS(dns_, primary_, cause_);
  // The mark a start after a crash goes by when nobody is logged in, so the
  // console user's snapshot cannot be found.
  if (auto recorded = recordChangedInterface(storage_, ChangedSetting::dnsTakenOver, primary_.display_name);
      !recorded) {
    Warningf("supervisor: could not record DNS takeover on %q: %v", primary_.display_name, recorded.error());
  }
  if (auto set = dns_.SetDNSServers(primary_, servers_); !set) return set;
  Infof("supervisor: DNS servers set on primary adapter %q", primary_.display_name);
  if (tunnel_) {
    if (auto set = dns_.SetDNSServers(*tunnel_, servers_); !set) {
      ErrorLogf("supervisor: failed to set DNS servers on tunnel adapter %q: %v", tunnel_->display_name, set.error());
    } else {
      Infof("supervisor: DNS servers set on tunnel adapter %q", tunnel_->display_name);
    }
  } else {
    Infof("supervisor: tunnel adapter %q not present; skipping tunnel DNS configuration", ni::kTunnelDeviceName);
  }
  return common::ok();
}

common::Status DnsTakeover::revert() { return applyDNSFromSnapshotOrRestore(dns_, storage_, primary_); }

bool dnsTakeoverRecorded(OsStorage& storage, const std::string& displayName) {
  auto names = retrieveChangedInterfaces(storage, ChangedSetting::dnsTakenOver);
  if (!names) {
    ErrorLogf("supervisor: could not read the interfaces with DNS taken over: %v", names.error());
    return false;
  }
  return std::find(names->begin(), names->end(), displayName) != names->end();
}

void capturePreviousDNS(ni::DnsControl& dns, const ni::NetworkInterface& iface, CaptureCause cause) {
  auto exists = ni::PreviousDNSSettingsExists(iface.display_name);
  if (!exists) {
    Warningf("supervisor: could not check for existing DNS snapshot on %q: %v; proceeding with capture",
             iface.display_name, exists.error());
  } else if (*exists) {
    Infof("supervisor: in-flight DNS snapshot already on disk for %q (cause=%s); not overwriting", iface.display_name,
          captureCauseText(cause));
    return;
  }
  auto captured = dns.CapturePreviousDNSSettings(iface);
  if (!captured) {
    Warningf("supervisor: could not capture previous DNS on %q: %v", iface.display_name, captured.error());
    return;
  }
  if (auto saved = ni::SavePreviousDNSSettings(iface.display_name, &*captured); !saved) {
    Warningf("supervisor: could not save previous DNS on %q: %v", iface.display_name, saved.error());
    return;
  }
  Infof("supervisor: captured previous DNS state for %q (v4=%s, v6=%s, cause=%s)", iface.display_name,
        captured->v4_source, captured->v6_source, captureCauseText(cause));
}

common::Status applyDNSFromSnapshotOrRestore(ni::DnsControl& dns, OsStorage& storage,
                                             const ni::NetworkInterface& iface) {
  common::Status restored = common::ok();
  auto snapshot = ni::LoadPreviousDNSSettings(iface.display_name);
  if (!snapshot) {
    if (!common::isNotFound(snapshot.error())) {
      Warningf("supervisor: could not load previous DNS for %q: %v; falling back to default restore",
               iface.display_name, snapshot.error());
    }
    restored = dns.RestoreDNSServers(iface);
  } else {
    if (staticIPv6Listed(*snapshot)) {
      Warningf("supervisor: not restoring static IPv6 DNS on %q (not yet implemented); v6 will revert to auto",
               iface.display_name);
    }
    if (auto applied = dns.ApplyPreviousDNSSettings(iface, &*snapshot); !applied) {
      ErrorLogf("supervisor: failed to apply previous DNS on %q: %v; falling back to default restore",
                iface.display_name, applied.error());
      restored = dns.RestoreDNSServers(iface);
    } else {
      if (auto renamed = ni::RenamePreviousDNSSettingsToLast(iface.display_name); !renamed) {
        Warningf("supervisor: applied previous DNS on %q but could not rename snapshot to _last: %v",
                 iface.display_name, renamed.error());
      }
      Infof("supervisor: restored previous DNS state on %q (v4=%s)", iface.display_name, snapshot->v4_source);
      forgetDnsTakeover(storage, iface.display_name);
      return common::ok();
    }
  }
  if (!restored) {
    return std::unexpected(Errorf("supervisor: failed to restore DNS on %q: %v", iface.display_name, restored.error()));
  }
  forgetDnsTakeover(storage, iface.display_name);
  return common::ok();
}

namespace {

// True when the user's snapshot of the interface was found and applied.
bool rescueDNSFromSnapshot(ni::DnsControl& dns, OsStorage& storage, const ni::NetworkInterface& primary) {
  auto snapshot = ni::LoadPreviousDNSSettings(primary.display_name);
  if (!snapshot) {
    if (!common::isNotFound(snapshot.error())) {
      Warningf("supervisor: startup rescue could not load previous DNS for %q: %v", primary.display_name,
               snapshot.error());
    }
    return false;
  }
  if (staticIPv6Listed(*snapshot)) {
    Warningf("supervisor: startup rescue not restoring static IPv6 DNS on %q (not yet implemented); v6 will revert to auto",
             primary.display_name);
  }
  if (auto applied = dns.ApplyPreviousDNSSettings(primary, &*snapshot); !applied) {
    ErrorLogf("supervisor: startup rescue failed to apply previous DNS on %q: %v", primary.display_name,
              applied.error());
    return false;
  }
  if (auto renamed = ni::RenamePreviousDNSSettingsToLast(primary.display_name); !renamed) {
    Warningf("supervisor: startup rescue applied previous DNS on %q but could not rename snapshot to _last: %v",
             primary.display_name, renamed.error());
  }
  Infof("supervisor: startup rescue restored DNS on %q (v4=%s) from snapshot", primary.display_name,
        snapshot->v4_source);
  forgetDnsTakeover(storage, primary.display_name);
  return true;
}

common::Result<std::vector<std::string>> recordedDnsTakeovers(OsStorage& storage) {
  auto names = retrieveChangedInterfaces(storage, ChangedSetting::dnsTakenOver);
  if (!names) {
    return std::unexpected(common::errorf(
        "supervisor: startup rescue could not read the interfaces with DNS taken over: %v", names.error()));
  }
  return names;
}

// The interface marked as taken over goes back to its snapshot, else to
// automatic DNS. An interface that is not there is a not-found error.
common::Status rescueRecordedDnsTakeover(ni::DnsControl& dns, OsStorage& storage, const ni::Manager* manager,
                                         const std::string& name) {
  const auto iface = manager ? manager->FindByDisplayName(name) : std::nullopt;
  if (!iface) {
    return common::fail(
        common::sprintf("supervisor: startup rescue cannot restore DNS on %q: interface not present", name),
        common::ErrorKind::kNotFound);
  }
  // An uplink left before the crash may still have the user's snapshot.
  if (rescueDNSFromSnapshot(dns, storage, *iface)) return common::ok();
  if (auto restored = dns.RestoreDNSServers(*iface); !restored) {
    return std::unexpected(
        common::errorf("supervisor: startup rescue failed to restore DNS on %q: %v", name, restored.error()));
  }
  Infof("supervisor: startup rescue restored DNS on %q without a snapshot", name);
  forgetDnsTakeover(storage, name);
  return common::ok();
}

}  // namespace

void restoreDns(TunnelSession& session, ni::DnsControl& dns, OsStorage& storage,
                const std::optional<ni::NetworkInterface>& target) {
  const auto* takeover = session.find<DnsTakeover>();
  const bool targetTakenOver = takeover != nullptr && target && takeover->primary().display_name == target->display_name;
  if (auto own = session.release<DnsTakeover>()) {
    (void)own->revert();
  }
  // A takeover of this interface that an earlier run (or a failed restore)
  // left behind; any other interface was never ours to restore.
  if (target && !targetTakenOver && dnsTakeoverRecorded(storage, target->display_name)) {
    (void)applyDNSFromSnapshotOrRestore(dns, storage, *target);
  }
}

void rescueDnsAtStart(ni::DnsControl& dns, OsStorage& storage, const ni::Manager* manager,
                      const std::optional<ni::NetworkInterface>& primary) {
  if (primary) rescueDNSFromSnapshot(dns, storage, *primary);
  // Every interface still marked as taken over; one that is not there now
  // keeps its mark, and is only warned about.
  auto names = recordedDnsTakeovers(storage);
  if (!names) {
    ErrorLogf("%v", names.error());
    return;
  }
  for (const auto& name : *names) {
    if (auto rescued = rescueRecordedDnsTakeover(dns, storage, manager, name); !rescued) {
      if (common::isNotFound(rescued.error())) {
        Warningf("%v", rescued.error());
      } else {
        ErrorLogf("%v", rescued.error());
      }
    }
  }
}

}  // namespace wardend::core
