/*
 * Turns a record of DNS settings into JSON text and back, and derives the "_last" name of a path;
 * it touches no file itself. Encoding fills an ordered object, so the keys come out in the order
 * they are set. Decoding walks the keys the object happens to have, matches them in lower case and
 * stops at the first bad value. The capture time goes through a strict parser of its own on the
 * way in, and failures are returned as results, with JSON exceptions caught here.
 */
#include "service/network_interface/previous_dns.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "common/format.h"

namespace wardend::network_interface {
namespace {

using Json = nlohmann::ordered_json;

// Changes ASCII letters only, whatever the locale, so the other bytes of a UTF-8 key pass through
// as they are.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Reads exactly `count` digits and takes no sign or blank. Text that is too short is refused
// before any character is read; after a failure `value` may hold part of a number.
bool digits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// RFC 3339: "2025-03-04T08:15:02[.fraction](Z|+hh:mm|-hh:mm)".
common::Result<common::SystemTime> parseRfc3339(std::string_view text) {
  const auto bad = [&] { return common::fail(common::sprintf("invalid RFC 3339 time %q", text)); };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test must stay ahead of the bare text[...] reads. The 20 is the 19 characters up to
  // the seconds plus at least one for the zone, so text[19] below exists too.
  if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
      !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) ||
      text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
    return bad();
  }
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (text[pos] == '.') {
    ++pos;
    std::size_t count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits after the ninth are checked and skipped, which cuts the value to whole nanoseconds
      // and keeps it from overflowing.
      if (count < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return bad();
    // Scales a short fraction up: ".25" has given 25, and seven more factors of ten make it
    // 250000000.
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
  }
  if (pos >= text.size()) return bad();
  int offset_minutes = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    int oh = 0, om = 0;
    if (!digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digits(text, pos + 4, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    // "+01:00" gives 60 and "-05:30" gives -330.
    offset_minutes = (oh * 60 + om) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // Refuses trailing text and dates that do not exist, such as February 30. Second 60 is let
  // through for leap seconds and simply runs over into the next minute.
  if (pos != text.size() || !date.ok() || hour > 23 || minute > 59 || second > 60) return bad();
  // Local time is ahead of UTC by the offset, so it is subtracted: 09:15 at +01:00 becomes 9 hours
  // and 15 - 60 = -45 minutes, which is 08:15 UTC.
  const auto since = std::chrono::sys_days(date).time_since_epoch() + std::chrono::hours(hour) +
                     std::chrono::minutes(minute - offset_minutes) + std::chrono::seconds(second) +
                     std::chrono::nanoseconds(nanos);
  return common::SystemTime(std::chrono::duration_cast<common::SystemTime::duration>(since));
}

// A null reads as the empty string, the same as a missing key; numbers and other types are
// refused.
common::Result<std::string> textOf(const Json& value, std::string_view key) {
  if (value.is_null()) return std::string();
  if (!value.is_string()) return common::fail(common::sprintf("key %q: want a string", key));
  return value.get<std::string>();
}

// One item that is not a string, null included, refuses the whole list; only a null in place of
// the list reads as empty.
common::Result<std::vector<std::string>> textsOf(const Json& value, std::string_view key) {
  std::vector<std::string> out;
  if (value.is_null()) return out;
  if (!value.is_array()) return common::fail(common::sprintf("key %q: want a list of strings", key));
  for (const auto& item : value) {
    if (!item.is_string()) return common::fail(common::sprintf("key %q: want a list of strings", key));
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

common::Result<std::string> encodePreviousDNSSettings(const PreviousDNSSettings& settings) {
  Json doc = Json::object();
  doc["v4Source"] = settings.v4_source;
  doc["v6Source"] = settings.v6_source;
  if (!settings.v4_servers.empty()) doc["v4Servers"] = settings.v4_servers;
  if (!settings.v6_servers.empty()) doc["v6Servers"] = settings.v6_servers;
  doc["interfaceId"] = settings.interface_id;
  if (!settings.guid.empty()) doc["guid"] = settings.guid;
  doc["capturedAt"] = common::utcTimeTrimmed(settings.captured_at);
  // dump throws on strings that are not valid UTF-8, so a bad name ends as an error result.
  try {
    return doc.dump(2);
  } catch (const Json::exception& e) {
    return common::fail(e.what(), common::ErrorKind::kInvalid);
  }
}

common::Result<PreviousDNSSettings> decodePreviousDNSSettings(std::string_view json) {
  Json doc;
  try {
    doc = Json::parse(json);
  } catch (const Json::exception& e) {
    return common::fail(e.what(), common::ErrorKind::kInvalid);
  }
  if (!doc.is_object()) return common::fail("want a JSON object", common::ErrorKind::kInvalid);
  PreviousDNSSettings out;
  // Keys that differ only in case land in the same field, and the later one wins.
  for (const auto& [key, value] : doc.items()) {
    const std::string k = lower(key);
    // Carries a failure out of the two lambdas below, which cannot return from the function
    // themselves.
    common::Status step = common::ok();
    const auto text = [&](std::string& field) {
      auto got = textOf(value, key);
      if (got)
        field = std::move(*got);
      else
        step = common::fail(got.error());
    };
    const auto texts = [&](std::vector<std::string>& field) {
      auto got = textsOf(value, key);
      if (got)
        field = std::move(*got);
      else
        step = common::fail(got.error());
    };
    if (k == "v4source") {
      text(out.v4_source);
    } else if (k == "v6source") {
      text(out.v6_source);
    } else if (k == "v4servers") {
      texts(out.v4_servers);
    } else if (k == "v6servers") {
      texts(out.v6_servers);
    } else if (k == "interfaceid") {
      text(out.interface_id);
    } else if (k == "guid") {
      text(out.guid);
    } else if (k == "capturedat" && !value.is_null()) {
      // A null does not get here: it would read as an empty string, which the parser refuses,
      // whereas a null has to leave the time at its default.
      std::string stamp;
      text(stamp);
      // Without this test the parser's complaint about an empty stamp would hide the real error, a
      // value of the wrong type.
      if (step) {
        auto when = parseRfc3339(stamp);
        if (when)
          out.captured_at = *when;
        else
          step = common::fail(when.error());
      }
    }
    if (!step) return common::fail(step.error());
  }
  return out;
}

std::string previousDNSLastPath(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t dot = path.rfind('.');
  // A dot counts only after the last separator: in "/srv/v1.2/config/previous_dns" it belongs to a
  // directory, so "_last" goes at the end.
  const bool has_ext = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
  if (!has_ext) return std::string(path) + "_last";
  return std::string(path.substr(0, dot)) + "_last" + std::string(path.substr(dot));
}

}  // namespace wardend::network_interface
