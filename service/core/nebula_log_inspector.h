// Recognition of the few Nebula log lines the service acts on: the one that
// announces the tunnel address and those of handshakes with peers. Nebula
// must log in its text format. Pure functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace wardend::core {

enum class NebulaLogEventKind {
  kNone,
  kInterfaceActive,    // value: the tunnel address with its prefix length
  kHandshakeReceived,  // stage 2 only; value: the peer's overlay address
  kHandshakeSent,      // value: the peer's overlay address
  kHandshakeTimedOut,  // value: the peer's overlay address
};

struct NebulaLogEvent {
  NebulaLogEventKind kind = NebulaLogEventKind::kNone;
  std::string value;
};

// Classifies one line (without its line feed). The tests run in this order
// and the first whose message text is on the line decides, even when its
// address is missing: interface active, handshake received, handshake sent,
// handshake timed out. A received handshake of another stage than 2, or a
// line whose address is missing, gives kNone. The tunnel address is the
// first dotted IPv4 address with "/" and a one- or two-digit prefix length;
// the peer is the text after the first "vpnIp=" up to the next white space.
NebulaLogEvent inspectNebulaLogLine(std::string_view line);

}  // namespace wardend::core
