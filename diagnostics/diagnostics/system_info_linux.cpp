// Same as: hostname; uname -sm; cat /etc/machine-id; xdg-user-dir DESKTOP;
// xdg-open "$(dirname BUNDLE)".
#include <fcntl.h>
#include <openssl/sha.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/format.h"
#include "diagnostics/diagnostics/system_info.h"

// Reads facts about the machine from system calls, environment variables and small files, and
// starts the desktop's file opener. The functions keep no state between calls, so a changed
// variable or file shows up at the next call. Failures come back as an empty string or a fallback
// value: machineHash falls back from the machine identifier to the computer name, and
// DefaultOutputDir tries one folder after another.
extern char** environ;

namespace diag {

namespace {

// An unset variable and an empty one look the same to callers, which test only for empty.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start]))) ++start;
  // For text that was all white space, start equals the size and substr gives an empty string.
  return s.substr(start);
}

// stat follows symbolic links, so a link to a directory counts as one.
bool isDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// XDG_DESKTOP_DIR from the environment or from user-dirs.dirs, with $HOME
// expanded; else ~/Desktop.
std::string desktopDir() {
  const std::string home = env("HOME");
  // The environment value wins and is returned as it stands; $HOME is expanded only for values
  // from the file.
  if (std::string fromEnv = env("XDG_DESKTOP_DIR"); !fromEnv.empty()) return fromEnv;
  std::string config = env("XDG_CONFIG_HOME");
  if (config.empty() && !home.empty()) config = home + "/.config";
  std::ifstream dirs(config + "/user-dirs.dirs");
  std::string line;
  // When the file can't be opened the loop body never runs and the default below applies.
  while (std::getline(dirs, line)) {
    if (!line.starts_with("XDG_DESKTOP_DIR=")) continue;
    std::string value = line.substr(16);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // With HOME=/home/u, "$HOME/Desk" loses its first 5 characters and becomes "/home/u/Desk".
    if (value.starts_with("$HOME")) value = home + value.substr(5);
    return value;
  }
  return home.empty() ? std::string() : home + "/Desktop";
}

}  // namespace

std::string hostname() {
  char name[256] = {};
  // The last byte stays zero from the initialiser, so the name is terminated even if it was cut
  // short.
  if (::gethostname(name, sizeof(name) - 1) != 0) return "";
  return name;
}

std::string osName() {
  utsname u{};
  if (::uname(&u) != 0) return "linux";
  std::string s = u.sysname;
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string architecture() {
  utsname u{};
  if (::uname(&u) != 0) return "unknown";
  const std::string m = u.machine;
  if (m == "x86_64") return "amd64";
  if (m == "aarch64" || m == "arm64") return "arm64";
  if (m == "i386" || m == "i686") return "386";
  if (m.starts_with("armv")) return "arm";
  return m;
}

std::string readMachineIdentifier() {
  std::ifstream in("/etc/machine-id");
  std::stringstream s;
  s << in.rdbuf();
  return trim(s.str());
}

std::string machineHash() {
  std::string id = readMachineIdentifier();
  if (id.empty()) id = hostname();
  // Folding first makes the hash independent of letter case in the identifier.
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(id.data()), id.size(), digest);
  std::string hex;
  for (unsigned char b : digest) hex += common::sprintf("%02x", b);
  return hex.substr(0, 7);
}

std::string DefaultOutputDir() {
  // desktopDir only works out a path, which may be empty or not exist, hence the check here.
  if (std::string desktop = desktopDir(); isDirectory(desktop)) return desktop;
  std::string data = env("XDG_DATA_HOME");
  if (data.empty() && !env("HOME").empty()) data = env("HOME") + "/.local/share";
  if (!data.empty()) return data + "/Korvane/Vantri/Diagnostics";
  return std::filesystem::temp_directory_path().string();
}

void openExplorer(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  // The JSON result goes to our standard output: the opener must not write there.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions take effect in the child only; our own streams stay as they are.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(folder.c_str()), nullptr};
  pid_t pid = 0;
  (void)posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace diag
