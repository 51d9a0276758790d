// The exit node and DNS server records are the service protocol's own; the
// client reads them from the registration API and from its saved preference,
// and writes them with the protocol's JSON (common::protocol::dnsServerJson).
#pragma once

#include <nlohmann/json.hpp>

#include "common/protocol/records.h"

namespace app {

using ExitNode = common::protocol::ExitNode;
using DNSServer = common::protocol::DnsServer;

// An empty object gives five empty texts. "public_ip", "nebula_ip", "region"
// and "name" must be texts (AppError otherwise); "number" is the text form of
// whatever it holds, "null" when missing.
ExitNode nodeRecordFromJson(const nlohmann::ordered_json& json);

}  // namespace app
