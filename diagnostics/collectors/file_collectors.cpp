/*
 * Gathers logs, JSON state and YAML configuration from the data folder and hands them to the
 * bundle writer as redacted text. A collector resolves its subfolder, picks names from a sorted
 * listing or a fixed list, and reads each file through readCollected, which caps the size. The
 * text then goes through RedactText, gets the note of a cut around it, and is written. Failure to
 * resolve or list a folder is returned, except that a missing folder is no error for previous-DNS
 * files. Results of single writes are dropped, so one failed entry does not stop the rest.
 */
#include "diagnostics/collectors/file_collectors.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>

#include "common/format.h"
#include "diagnostics/bundle/file_read.h"
#include "diagnostics/bundle/locations.h"
#include "diagnostics/redaction/redact_text.h"
#include "diagnostics/redaction/redact_yaml.h"
#include "service/file_storage/interactive_user.h"
#include "service/file_storage/storage.h"

namespace diag::collectors {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes beyond ASCII have where char is signed.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct Listing {
  std::string name;
  bool isDirectory;
};

// The entries of a folder sorted by name; the folder's own error otherwise.
common::Result<std::vector<Listing>> listFolder(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return common::fail(common::Error::fromErrno(common::sprintf("open %s", dir), ec.value()));
  std::vector<Listing> out;
  for (const auto& entry : it) {
    // An entry whose type cannot be determined counts as a non-directory, so it stays a candidate
    // for reading.
    std::error_code typeError;
    out.push_back({entry.path().filename().string(), entry.is_directory(typeError)});
  }
  // Directory iteration has no defined order; sorting makes the order of bundle entries
  // repeatable.
  std::sort(out.begin(), out.end(), [](const Listing& a, const Listing& b) { return a.name < b.name; });
  return out;
}

// A file as it goes into the bundle: whole, or cut to
// kMaxCollectedFileBytes at a line (and key-block) boundary, with a note
// saying what was left out.
struct Collected {
  // Still unredacted; the collectors pass it through RedactText before writing.
  std::string text;
  // At most one of the two notes is set: this one when the start of the file was dropped,
  // noteAfter when the end was.
  std::string noteBefore;
  std::string noteAfter;
};

// Trims at the cut before anything is redacted, because a key block that lost one of its marker
// lines could no longer be recognised as a whole. An unreadable file gives its error, and the
// callers decide whether that matters.
common::Result<Collected> readCollected(const std::string& path, bundle::Keep keep) {
  auto file = bundle::readFileCapped(path, kMaxCollectedFileBytes, keep);
  if (!file) return std::unexpected(file.error());
  Collected out;
  out.text = std::move(file->bytes);
  if (!file->cut) return out;
  const bool tail = keep == bundle::Keep::kTail;
  const std::string_view kept =
      redaction::trimAtCut(out.text, tail ? redaction::CutSide::kBefore : redaction::CutSide::kAfter);
  // `kept` is a view into out.text, so its offset and length must be taken before the string is
  // changed.
  const auto offset = static_cast<std::size_t>(kept.data() - out.text.data());
  const std::size_t length = kept.size();
  // The front goes first, since `length` counts from the kept start. With 100 bytes of which 20 to
  // 89 are kept, the erase leaves 80 and the resize 70.
  out.text.erase(0, offset);
  out.text.resize(length);
  const std::string note =
      common::sprintf("[cut by vantri-diagnostics: the file held %d bytes; only its %s %d are included]\n",
                      file->size, tail ? "last" : "first", length);
  (tail ? out.noteBefore : out.noteAfter) = note;
  return out;
}

// Redacted text with the note of a cut around it.
std::string withNotes(const Collected& file, const std::string& redacted) {
  return file.noteBefore + redacted + file.noteAfter;
}

// The stamp as local time; nothing for an impossible date or time.
std::optional<Clock::time_point> parseLocalStamp(std::string_view date, std::string_view time) {
  // std::stoi throws on text without digits; the caller's pattern guarantees eight digits of date
  // and six of time.
  auto num = [](std::string_view s) { return std::stoi(std::string(s)); };
  std::tm tm{};
  // Years count from 1900 and months from 0, so 20250304 gives tm_year 125, tm_mon 2 and tm_mday
  // 4.
  tm.tm_year = num(date.substr(0, 4)) - 1900;
  tm.tm_mon = num(date.substr(4, 2)) - 1;
  tm.tm_mday = num(date.substr(6, 2));
  tm.tm_hour = num(time.substr(0, 2));
  tm.tm_min = num(time.substr(2, 2));
  tm.tm_sec = num(time.substr(4, 2));
  // timegm rewrites its argument, so it works on a copy. 20250230 comes back as 2 March, differs
  // from the original fields and is refused.
  std::tm check = tm;
  // A calendar check independent of the zone: the fields survive normalisation.
  std::time_t utc = timegm(&check);
  if (utc == -1 || check.tm_year != tm.tm_year || check.tm_mon != tm.tm_mon || check.tm_mday != tm.tm_mday ||
      check.tm_hour != tm.tm_hour || check.tm_min != tm.tm_min || check.tm_sec != tm.tm_sec) {
    return std::nullopt;
  }
  // Lets mktime decide whether daylight saving applies; a fixed 0 would move summer stamps by an
  // hour.
  tm.tm_isdst = -1;
  std::time_t local = std::mktime(&tm);
  if (local == -1) return std::nullopt;
  return Clock::from_time_t(local);
}

// Filters the folder by extension, lets selectLogFiles thin out rotated files, and keeps the tail
// of any log over the cap. A log that cannot be read is left out without failing the collector.
class AppLogs final : public Collector {
 public:
  explicit AppLogs(bool includeSensitive) : includeSensitive_(includeSensitive) {}
  std::string Name() const override { return "app-logs"; }
  common::Status Collect(const Context&, bundle::Writer& writer) const override {
    auto dir = bundle::dataSubfolder("logs");
    if (!dir) return std::unexpected(dir.error());
    auto listing = listFolder(*dir);
    if (!listing) return std::unexpected(listing.error());
    std::vector<std::string> candidates;
    for (const auto& e : *listing) {
      // The extension matches in any letter case, but the stamp pattern in selectLogFiles does
      // not, so "x.LOG" is always kept.
      if (!e.isDirectory && lower(e.name).ends_with(".log")) candidates.push_back(e.name);
    }
    for (const auto& name : selectLogFiles(candidates, Clock::now())) {
      // The newest lines of a log tell the most about a problem just seen.
      auto file = readCollected(*dir + "/" + name, bundle::Keep::kTail);
      if (!file) continue;
      (void)writer.WriteFile("app/logs/" + name, withNotes(*file, redaction::RedactText(file->text)));
    }
    return common::ok();
  }

 private:
  // Accepted for the command line's sake; nothing collected depends on it.
  [[maybe_unused]] bool includeSensitive_;
};

// Every JSON file of a data subfolder, redacted, under `entryPrefix`.
common::Status collectJsonFolder(const std::string& sub, const std::string& entryPrefix, bundle::Writer& writer) {
  auto dir = bundle::dataSubfolder(sub);
  if (!dir) return std::unexpected(dir.error());
  auto listing = listFolder(*dir);
  if (!listing) return std::unexpected(listing.error());
  for (const auto& e : *listing) {
    if (e.isDirectory || !lower(e.name).ends_with(".json")) continue;
    auto file = readCollected(*dir + "/" + e.name, bundle::Keep::kHead);
    if (!file) continue;
    (void)writer.WriteFile(entryPrefix + e.name, withNotes(*file, redaction::RedactText(file->text)));
  }
  return common::ok();
}

class Heartbeats final : public Collector {
 public:
  std::string Name() const override { return "heartbeats"; }
  common::Status Collect(const Context&, bundle::Writer& writer) const override {
    return collectJsonFolder("health", "app/health/", writer);
  }
};

class ConfigFiles final : public Collector {
 public:
  std::string Name() const override { return "app-config"; }
  common::Status Collect(const Context&, bundle::Writer& writer) const override {
    auto dir = bundle::dataSubfolder("config");
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    if (!fs::exists(*dir, ec)) {
      // exists() reports a plainly missing folder as false with no error code, so ENOENT is filled
      // in; callers can then recognise the failure with isNotFound.
      return common::fail(common::Error::fromErrno(common::sprintf("stat %s", *dir), ec ? ec.value() : ENOENT));
    }
    std::vector<std::string> files = {"config.yaml"};
    // The saved request carries the console user's name, as the service
    // writes it; with nobody at the console there is none to look for. The
    // folder exists by now, so asking the service's code makes none.
    if (auto userSettings = wardend::file_storage::GetUserSettingsFileLocation(); userSettings) {
      // Only the file name is used; the file is read from the folder resolved above.
      files.push_back(fs::path(*userSettings).filename().string());
    }
    // Any failed read lands here, not just an absent file. The error is returned after the loop,
    // so the readable files are still written.
    std::vector<std::string> missing;
    for (const auto& name : files) {
      auto file = readCollected(*dir + "/" + name, bundle::Keep::kHead);
      if (!file) {
        missing.push_back(name);
        continue;
      }
      // On a YAML error the unredacted bytes go on; RedactText still runs over them.
      auto yaml = redaction::RedactYAML(file->text);
      const std::string& text = yaml ? *yaml : file->text;
      (void)writer.WriteFile("app/config/" + name, withNotes(*file, redaction::RedactText(text)));
    }
    if (!missing.empty()) {
      std::string joined;
      for (const auto& m : missing) joined += (joined.empty() ? "" : ", ") + m;
      return common::fail(common::sprintf("missing config files: %s", joined));
    }
    return common::ok();
  }
};

// Nobody at the console or no config folder means there is nothing to collect, which counts as
// success; other folder errors are returned.
class PreviousDns final : public Collector {
 public:
  std::string Name() const override { return "previous-dns"; }
  common::Status Collect(const Context&, bundle::Writer& writer) const override {
    // The service names these files after the console user.
    auto user = wardend::file_storage::getInteractiveUsername();
    if (!user) return common::ok();
    auto dir = bundle::dataSubfolder("config");
    if (!dir) return std::unexpected(dir.error());
    auto listing = listFolder(*dir);
    if (!listing) {
      if (common::isNotFound(listing.error())) return common::ok();
      return std::unexpected(listing.error());
    }
    // The closing underscore ends the user name: for "bob", "previous_dns_bobby_eth0.json" does
    // not match.
    const std::string prefix = "previous_dns_" + wardend::file_storage::safeName(*user) + "_";
    for (const auto& e : *listing) {
      if (e.isDirectory || !e.name.starts_with(prefix) || !lower(e.name).ends_with(".json")) continue;
      auto file = readCollected(*dir + "/" + e.name, bundle::Keep::kHead);
      if (!file) continue;
      (void)writer.WriteFile("app/config/previous-dns/" + e.name, withNotes(*file, redaction::RedactText(file->text)));
    }
    return common::ok();
  }
};

}  // namespace

// Unstamped names go straight to the result in candidate order; stamped ones are grouped by prefix
// and appended afterwards, newest first within each group.
std::vector<std::string> selectLogFiles(const std::vector<std::string>& candidates, Clock::time_point now) {
  // The first group is greedy, so a prefix may itself hold hyphens: "a-b-20250304-100000.log" has
  // the prefix "a-b".
  static const std::regex stamp(R"(^(.+)-(\d{8})-(\d{6})\.log$)");
  struct Stamped {
    std::string name;
    Clock::time_point when;
  };
  std::vector<std::string> out;
  std::map<std::string, std::vector<Stamped>> groups;
  for (const auto& name : candidates) {
    std::smatch m;
    if (!std::regex_match(name, m, stamp)) {
      out.push_back(name);
      continue;
    }
    auto when = parseLocalStamp(m[2].str(), m[3].str());
    if (!when) {
      out.push_back(name);
      continue;
    }
    groups[m[1].str()].push_back({name, *when});
  }
  // With `now` at noon the limit is midnight, and a file stamped exactly midnight is not later
  // than it.
  const auto recent = now - std::chrono::hours(12);
  for (auto& [prefix, group] : groups) {
    std::stable_sort(group.begin(), group.end(), [](const Stamped& a, const Stamped& b) { return a.when > b.when; });
    // For stamps of 08:00 to 11:00 and a limit of midnight that day, 11:00, 10:00 and 09:00 stay
    // and 08:00 falls to the count of three. A day later only 11:00 stays, through i == 0.
    for (std::size_t i = 0; i < group.size() && i < 3; ++i) {
      if (i == 0 || group[i].when > recent) out.push_back(group[i].name);
    }
  }
  return out;
}

std::unique_ptr<Collector> appLogsCollector(bool includeSensitive) { return std::make_unique<AppLogs>(includeSensitive); }
std::unique_ptr<Collector> heartbeatCollector() { return std::make_unique<Heartbeats>(); }
std::unique_ptr<Collector> configCollector() { return std::make_unique<ConfigFiles>(); }
std::unique_ptr<Collector> previousDnsCollector() { return std::make_unique<PreviousDns>(); }

}  // namespace diag::collectors
