// What a peer may make root's Nebula do. The configuration of a "vpn.connect"
// is checked before anything is written or started: only the top-level keys
// the client writes, certificates and key only as inline PEM text (Nebula
// reads a file for anything else), the tunnel device under its fixed name,
// no key that opens a listener (sshd, stats, the lighthouse's DNS) or writes
// files, and unsafe routes only as the two halves of the address space through
// the request's own exit node. Pure functions; any thread.
#pragma once

#include <string_view>

#include "common/error.h"

namespace wardend::core {

// Succeeds when Nebula may run the configuration; otherwise the error (kind
// kPermission) is the reason, naming the key, for the text
// "supervisor: configuration refused: <reason>". An empty configuration, or
// one that holds nothing but comments, passes. `exitNodeNebulaIp` is the
// overlay address of the request's exit node, empty when it has none.
[[nodiscard]] common::Status checkNebulaConfig(std::string_view configYaml, std::string_view exitNodeNebulaIp);

}  // namespace wardend::core
