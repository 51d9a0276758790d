// Test helper: every entry of a zip archive read back, by name. For tests
// of bundles; one thread.
#pragma once

#include <zip.h>

#include <map>
#include <string>

namespace diag::bundle::testing {

// Empty when the archive cannot be opened; an entry that cannot be read is
// left out.
inline std::map<std::string, std::string> readZipEntries(const std::string& path) {
  std::map<std::string, std::string> out;
  int code = 0;
  zip* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
    std::string data(st.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (file == nullptr) continue;
    const bool whole = st.size == 0 || zip_fread(file, data.data(), st.size) == static_cast<zip_int64_t>(st.size);
    zip_fclose(file);
    if (whole) out[st.name] = std::move(data);
  }
  zip_close(archive);
  return out;
}

}  // namespace diag::bundle::testing
