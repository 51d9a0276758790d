// The lab overlay as the registration API describes it to clients: Nebula
// settings, exit nodes and DNS servers (addresses of lab/lab.sh). Pure.
#pragma once

#include <nlohmann/json.hpp>

namespace lab {

// The Nebula settings for a lab client; its "pki" is a placeholder the
// client replaces with its own.
nlohmann::ordered_json labNebulaSettings();
nlohmann::ordered_json labExitNodes();
nlohmann::ordered_json labDnsRepeaters();

}  // namespace lab
