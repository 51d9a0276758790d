/*
 * Converts a signed-in user's tokens between three forms: the value map of the channel, a
 * CredentialsRecord, and the JSON text kept in the credentials file. On a save,
 * Auth0CredentialsChannel turns the incoming map into a record. On a get, it derives a profile
 * from the record's ID token and folds both into the reply map. The functions share no mutable
 * state. Reading JSON or an ID token can fail with an error of kind kInvalid, while reading a
 * channel map turns missing or mistyped fields into empty ones.
 */
#include "host/credentials_record.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

namespace host {

using common::module_messages::Value;
using common::module_messages::ValueList;
using common::module_messages::ValueMap;

namespace {

std::string textOf(const Value* v) {
  if (v == nullptr) return "";
  if (const auto* s = v->get<std::string>()) return *s;
  if (const auto* i = v->get<std::int64_t>()) return std::to_string(*i);
  if (const auto* d = v->get<double>()) {
    std::array<char, 64> buf{};
    std::snprintf(buf.data(), buf.size(), "%.6f", *d);
    return buf.data();
  }
  return "";
}

// The integer value of a JSON number as decimal text, any fraction cut off;
// the number may be beyond what an integer type holds.
std::string integerText(const nlohmann::json& number) {
  // Integers are printed directly because a detour through double would lose digits above 2^53.
  if (number.is_number_integer()) return number.dump();
  // The largest double has 309 digits before the point, so 400 characters hold any finite value
  // with sign and terminator.
  std::array<char, 400> buf{};
  // Truncating first matters, since "%.0f" alone rounds: 2.7 must give "2", not "3".
  std::snprintf(buf.data(), buf.size(), "%.0f", std::trunc(number.get<double>()));
  return buf.data();
}

std::optional<std::string> nonEmpty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Standard base64 of the URL-safe alphabet, padding added as needed.
std::optional<std::string> base64UrlDecode(std::string in) {
  for (char& c : in) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (in.size() % 4 != 0) in.push_back('=');
  auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 4) {
    int pad = 0;
    std::uint32_t n = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      char c = in[i + j];
      // Padding counts only in the last two places of the final group. A single leftover
      // character, padded to "A===", therefore fails at its second place.
      if (c == '=' && i + 4 == in.size() && j >= 2) {
        ++pad;
        n <<= 6;
        continue;
      }
      int s = sextet(c);
      // A character after padding, as in "ab=c", is refused too.
      if (s < 0 || pad > 0) return std::nullopt;
      // Four sextets build 24 bits, from which each '=' drops one output byte. "TWE" is padded to
      // "TWE=", gives 0x4D6100 with one pad, and so yields the two bytes "Ma".
      n = (n << 6) | static_cast<std::uint32_t>(s);
    }
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

}  // namespace

std::string credentialsToJson(const CredentialsRecord& r) {
  nlohmann::json j = {
      {"accessToken", r.access_token},
      {"tokenType", r.token_type},
      {"idToken", r.id_token},
      {"expiresIn", r.expires_in},
  };
  // Optional fields are left out when unset, so reading the text back leaves them unset again.
  if (r.refresh_token) j["refreshToken"] = *r.refresh_token;
  if (r.scope) j["scope"] = *r.scope;
  return j.dump();
}

common::Result<CredentialsRecord> credentialsFromJson(const std::string& json) {
  auto j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded()) return common::fail("JSON parse error: not valid JSON", common::ErrorKind::kInvalid);
  if (!j.is_object()) return common::fail("Conversion to Credentials failed: not an object", common::ErrorKind::kInvalid);
  try {
    CredentialsRecord r;
    // A missing key reads as empty text, but a present one that is not a string, null included,
    // throws and ends in the catch below.
    r.access_token = j.value("accessToken", "");
    r.token_type = j.value("tokenType", "");
    r.id_token = j.value("idToken", "");
    r.expires_in = j.value("expiresIn", "");
    // Unlike the four fields above, null counts as absent here.
    if (j.contains("refreshToken") && !j["refreshToken"].is_null()) r.refresh_token = j["refreshToken"].get<std::string>();
    if (j.contains("scope") && !j["scope"].is_null()) r.scope = j["scope"].get<std::string>();
    return r;
  } catch (const nlohmann::json::exception& e) {
    return common::fail(std::string("Conversion to Credentials failed: ") + e.what(), common::ErrorKind::kInvalid);
  }
}

CredentialsRecord credentialsFromChannel(const ValueMap& credentials) {
  auto field = [&](const char* key) -> const Value* {
    auto it = credentials.find(key);
    return it == credentials.end() ? nullptr : &it->second;
  };
  CredentialsRecord r;
  r.access_token = textOf(field("accessToken"));
  r.token_type = textOf(field("tokenType"));
  r.id_token = textOf(field("idToken"));
  r.refresh_token = nonEmpty(textOf(field("refreshToken")));
  // The channel's "expiresAt" text is held in expires_in and goes back out as "expiresAt"
  // unchanged; nothing here computes with it.
  r.expires_in = textOf(field("expiresAt"));
  std::string scope;
  if (const Value* scopes = field("scopes"); scopes != nullptr) {
    if (const auto* list = scopes->get<ValueList>()) {
      for (const auto& item : *list) {
        const auto* s = item.get<std::string>();
        if (s == nullptr) continue;
        // Scopes are stored as one space-separated text: "openid" and "email" become "openid
        // email". List items that are not strings are skipped.
        if (!scope.empty()) scope += ' ';
        scope += *s;
      }
    }
  }
  r.scope = nonEmpty(std::move(scope));
  return r;
}

ValueMap credentialsToChannel(const CredentialsRecord& r, ValueMap profile) {
  ValueMap out = {
      {"accessToken", Value(r.access_token)},
      {"tokenType", Value(r.token_type)},
      {"idToken", Value(r.id_token)},
      {"expiresAt", Value(r.expires_in)},
      {"userProfile", Value(std::move(profile))},
  };
  if (r.refresh_token) out["refreshToken"] = Value(*r.refresh_token);
  ValueList scopes;
  if (r.scope) {
    std::istringstream words(*r.scope);
    std::string word;
    while (words >> word) scopes.emplace_back(word);
  }
  // Set even without a stored scope, so the reply carries an empty list rather than no key.
  out["scopes"] = Value(std::move(scopes));
  return out;
}

common::Result<ValueMap> profileFromIdToken(const std::string& id_token) {
  auto first = id_token.find('.');
  auto second = first == std::string::npos ? std::string::npos : id_token.find('.', first + 1);
  if (second == std::string::npos) return common::fail("Invalid JWT format", common::ErrorKind::kInvalid);
  // Only the middle segment is decoded: in "a.bc.d" the dots sit at 1 and 4, which selects "bc".
  auto decoded = base64UrlDecode(id_token.substr(first + 1, second - first - 1));
  if (!decoded) return common::fail("Invalid JWT format", common::ErrorKind::kInvalid);
  auto payload = nlohmann::json::parse(*decoded, nullptr, false);
  if (payload.is_discarded() || !payload.is_object()) {
    // The decoded payload is part of a token, so it is not printed.
    std::fputs("Error parsing JSON: not a JSON object\n", stderr);
    return common::fail("Invalid JWT payload", common::ErrorKind::kInvalid);
  }

  static const std::set<std::string> kTextClaims = {
      "sub",     "name",   "given_name", "family_name", "middle_name", "nickname",
      "preferred_username", "profile",    "picture",     "website",     "email",
      "gender",  "birthdate", "zoneinfo", "locale",      "phone_number"};
  static const std::set<std::string> kBoolClaims = {"email_verified", "phone_number_verified"};
  // Claims about the token itself rather than the user; they appear neither in the profile nor
  // among the custom claims.
  static const std::set<std::string> kSkipped = {"aud", "iss",       "iat",    "exp",    "nbf",   "nonce",
                                                 "azp", "auth_time", "s_hash", "at_hash", "c_hash"};

  ValueMap profile;
  ValueMap custom;
  for (const auto& [key, v] : payload.items()) {
    // The name picks the branch before the type is checked, so a known claim of the wrong type,
    // such as a numeric "email", is dropped instead of landing in custom_claims.
    if (kTextClaims.contains(key)) {
      if (v.is_string()) profile[key] = Value(v.get<std::string>());
    } else if (kBoolClaims.contains(key)) {
      if (v.is_boolean()) profile[key] = Value(v.get<bool>());
    } else if (key == "address") {
      if (v.is_object()) {
        ValueMap address;
        for (const auto& [k, part] : v.items()) {
          if (part.is_string()) address[k] = Value(part.get<std::string>());
        }
        profile[key] = Value(std::move(address));
      }
    } else if (key == "updated_at") {
      if (v.is_string()) {
        profile[key] = Value(v.get<std::string>());
      } else if (v.is_number()) {
        // Numeric times become text, so "updated_at" is a string in the profile whichever way the
        // token wrote it.
        profile[key] = Value(integerText(v));
      }
    } else if (!kSkipped.contains(key)) {
      // Fractions, nulls, arrays and objects under unknown names are dropped.
      if (v.is_string()) {
        custom[key] = Value(v.get<std::string>());
      } else if (v.is_number_integer()) {
        custom[key] = Value(v.get<std::int64_t>());
      } else if (v.is_boolean()) {
        custom[key] = Value(v.get<bool>());
      }
    }
  }
  if (!custom.empty()) profile["custom_claims"] = Value(std::move(custom));
  return profile;
}

}  // namespace host
