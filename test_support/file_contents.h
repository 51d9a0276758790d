// What a test reads back from the files and folders it made. A file that
// cannot be read reads as empty; the caller's own checks say why.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace test_support {

// The whole file, byte for byte.
std::string readFile(const std::filesystem::path& path);
// The names in a folder, without the folder.
std::set<std::string> entriesOf(const std::filesystem::path& folder);

}  // namespace test_support
