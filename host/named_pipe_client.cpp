/*
 * Picks the supervisor's socket path; an empty environment variable counts as unset.
 */
#include "host/named_pipe_client.h"

#include <cstdlib>

namespace host {

std::string supervisorPipePath() {
  const char* env = std::getenv("VANTRI_SUPERVISOR_PIPE");
  if (env != nullptr && *env != '\0') return env;
  return "/run/ai.korvane.supervisor";
}

}  // namespace host
