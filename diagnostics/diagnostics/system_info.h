// Facts about this machine and its user that a bundle records, and the
// reveal of a finished bundle. Thread-safe (environment and files read on
// each call).
#pragma once

#include <string>

namespace diag {

// The computer name; empty when unknown.
std::string hostname();
// "linux", and the architecture in the customary short form ("amd64", "arm64").
std::string osName();
std::string architecture();

// The contents of /etc/machine-id, trimmed; empty when unreadable.
std::string readMachineIdentifier();
// First 7 hex digits of SHA-256 over the lower-cased machine identifier
// (the computer name when there is none).
std::string machineHash();

// The user's Desktop folder (XDG) when it is a directory; else
// <XDG data home>/Korvane/Vantri/Diagnostics (created later by Collect);
// else the temporary folder.
std::string DefaultOutputDir();

// Opens the folder holding `path` in the file manager (xdg-open), without
// waiting and ignoring failures.
void openExplorer(const std::string& path);

}  // namespace diag
