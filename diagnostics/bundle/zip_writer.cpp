/*
 * Collects bundle entries in a libzip archive and writes them out when it is closed. An entry's
 * name is cleaned first, then its bytes are copied and queued under the lock, so uncompressed
 * content stays in memory until Close. Close and the entry calls share that lock and the archive
 * pointer; a null pointer means closed. Each libzip failure is turned into a common::Error that
 * names the step.
 */
#include "diagnostics/bundle/zip_writer.h"

#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/format.h"
#include "diagnostics/bundle/file_read.h"
#include "diagnostics/bundle/output_file.h"

namespace diag::bundle {

namespace {

common::Error zipError(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  int sys = zip_error_code_system(error);
  // A system error carries an errno, which is passed on with the text; other kinds have only the
  // text.
  if (zip_error_system_type(error) == ZIP_ET_SYS && sys != 0) return common::Error::fromErrno(text, sys);
  return common::Error(text);
}

common::Error archiveError(zip* archive) { return zipError(zip_get_error(archive)); }

}  // namespace

std::string cleanBundlePath(std::string_view name) {
  std::string slashed(name);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  const bool rooted = !slashed.empty() && slashed.front() == '/';
  std::vector<std::string> steps;
  std::size_t start = 0;
  // Running up to and including size() handles the last step: "dir/" gives "dir" and then an empty
  // step, which is dropped.
  while (start <= slashed.size()) {
    std::size_t end = slashed.find('/', start);
    if (end == std::string::npos) end = slashed.size();
    std::string step = slashed.substr(start, end - start);
    start = end + 1;
    if (step.empty() || step == ".") continue;
    if (step == "..") {
      // ".." takes back the step before it, so "a/b/../c" gives a, c. With nothing to take back it
      // is dropped below a root and kept in a relative path, so "../../x" gives "..", "..", "x".
      if (!steps.empty() && steps.back() != "..") {
        steps.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    steps.push_back(std::move(step));
  }
  // One leading "../" goes; a rooted path loses its "/".
  std::size_t first = 0;
  // A lone ".." has nothing after it and stays as it is.
  if (!rooted && steps.size() > 1 && steps.front() == "..") first = 1;
  std::string clean;
  for (std::size_t i = first; i < steps.size(); ++i) {
    if (i > first) clean += '/';
    clean += steps[i];
  }
  // "" and "a/.." end up as ".", while "/" gives an empty string.
  if (clean.empty() && !rooted) return std::string(1, '.');
  return clean;
}

common::Result<std::unique_ptr<ZipWriter>> NewZipWriter(const std::string& path) {
  // libzip writes nothing before the archive is closed; creating the file
  // now reports a bad path or a name already taken at once.
  auto created = createNewFile(path);
  if (!created) return common::fail(common::errorf("create zip: %w", created.error()));
  created->reset();
  int code = 0;
  // The file made above already exists and is empty; ZIP_TRUNCATE starts a new archive regardless
  // of what is there.
  zip* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Must come before zip_error_fini, which frees the text the error holds.
    common::Error cause = zipError(&error);
    zip_error_fini(&error);
    return common::fail(common::errorf("create zip: %w", cause));
  }
  return std::unique_ptr<ZipWriter>(new ZipWriter(archive));
}

ZipWriter::~ZipWriter() {
  if (archive_ != nullptr) zip_discard(archive_);
}

common::Status ZipWriter::WriteFile(std::string_view name, std::string_view bytes) {
  std::string clean = cleanBundlePath(name);
  std::scoped_lock lock(mutex_);
  return addEntryLocked(clean, bytes);
}

common::Status ZipWriter::AddFile(std::string_view name, const std::string& path) {
  // The file is read before the lock is taken, so a slow read does not hold up other threads, and
  // the entry holds the content as of now, not as of Close.
  auto content = readWholeFile(path);
  if (!content) return std::unexpected(content.error());
  return WriteFile(name, *content);
}

common::Status ZipWriter::addEntryLocked(std::string_view name, std::string_view bytes) {
  if (archive_ == nullptr) return common::fail("zip: writer is closed", common::ErrorKind::kClosed);
  // libzip reads entry data only when the archive is closed, so it gets a
  // copy it frees itself (it takes no ownership of an empty buffer).
  void* copy = nullptr;
  if (!bytes.empty()) {
    copy = std::malloc(bytes.size());
    if (copy == nullptr) return common::fail("zip: out of memory");
    std::memcpy(copy, bytes.data(), bytes.size());
  }
  // The last argument hands the copy to the source. From here on freeing the source frees the copy
  // too, so only the failure just below frees it directly.
  zip_source_t* source = zip_source_buffer(archive_, copy, bytes.size(), copy != nullptr ? 1 : 0);
  if (source == nullptr) {
    std::free(copy);
    return common::fail(archiveError(archive_).wrap(common::sprintf("zip: add %q", name)));
  }
  // A string_view need not end in a zero byte, which the C call needs.
  std::string entry(name);
  // A repeated name replaces the earlier entry: "a/./x" and "a\x" both become "a/x", and the later
  // one wins. On success the archive owns the source.
  zip_int64_t index = zip_file_add(archive_, entry.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    return common::fail(archiveError(archive_).wrap(common::sprintf("zip: add %q", name)));
  }
  auto at = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive_, at, ZIP_CM_DEFLATE, 0) != 0 ||
      zip_file_set_mtime(archive_, at, std::time(nullptr), 0) != 0) {
    return common::fail(archiveError(archive_).wrap(common::sprintf("zip: set up %q", name)));
  }
  return common::ok();
}

common::Status ZipWriter::Close() {
  std::scoped_lock lock(mutex_);
  if (archive_ == nullptr) return common::fail("close zip: writer is closed", common::ErrorKind::kClosed);
  if (zip_close(archive_) != 0) {
    // A failed zip_close leaves the archive allocated. Its error is read before zip_discard frees
    // it, and the null pointer keeps the destructor from discarding it again.
    common::Error cause = archiveError(archive_);
    zip_discard(archive_);
    archive_ = nullptr;
    return common::fail(common::errorf("close zip: %w", cause));
  }
  archive_ = nullptr;
  return common::ok();
}

}  // namespace diag::bundle
