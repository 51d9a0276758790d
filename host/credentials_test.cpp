/*
 * Tests the credentials channel, the store behind it and the record conversions. The fixture wires
 * a real channel and a real file in a temporary folder to an in-process messenger; its keys are
 * faked, in slots the tests hold and can empty or refill without the store knowing. Channel tests
 * save, disturb the file or the key, then check the reply to the next read. The record and profile
 * tests at the end call the pure functions directly, with tables of inputs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "host/auth0_credentials_channel.h"
#include "host/credentials_store.h"
#include "test_support/env_scope.h"
#include "test_support/temp_dir.h"

namespace host {
namespace {

using common::module_messages::MethodError;
using common::module_messages::MethodReply;
using common::module_messages::NotImplemented;
using common::module_messages::Value;
using common::module_messages::ValueList;
using common::module_messages::ValueMap;

// Base64 with the URL alphabet and no padding, the form of a JWT's parts. Three bytes make 24 bits
// and so four characters; one byte left over makes two characters, two bytes make three. For "a"
// (0x61) n is 0x610000, the top six bits are 24 (Y) and the next six 16 (Q), giving "YQ".
std::string base64Url(const std::string& in) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The casts stop a byte above 0x7F from being widened as a negative number, which would set
    // the bits of its neighbours.
    unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(n >> s) & 63];
  }
  if (i + 1 == in.size()) {
    unsigned n = (unsigned char)in[i] << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (i + 2 == in.size()) {
    unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

std::string jwt(const std::string& payload) { return base64Url("{\"alg\":\"RS256\"}") + "." + base64Url(payload) + ".sig"; }

// The key as a Secret Service would keep it: in memory, shared by stores
// that stand for the same user. While `answers` is false it does not answer.
class MemoryKeyStore : public KeyStore {
 public:
  // The slot is a shared pointer to an optional: the pointer lets the test and several stores see
  // one key, the optional says whether there is a key yet. It must not be null. Without an
  // `answers` argument a store gets a flag of its own that stays true.
  explicit MemoryKeyStore(std::shared_ptr<std::optional<SecretBytes>> slot,
                          common::KeyLocation location = common::KeyLocation::kSecretService,
                          std::shared_ptr<bool> answers = std::make_shared<bool>(true))
      : slot_(std::move(slot)), location_(location), answers_(std::move(answers)) {}
  common::KeyLocation location() const override { return location_; }
  common::Result<std::optional<SecretBytes>> load() override {
    // An error, not an empty optional: an empty optional is an answer, that the store has no key,
    // and the credentials store treats the two differently.
    if (!*answers_) return common::fail("Secret Service did not answer", common::ErrorKind::kTimeout);
    return *slot_;
  }
  common::Status save(const SecretBytes& key) override {
    if (!*answers_) return common::fail("Secret Service did not answer", common::ErrorKind::kTimeout);
    *slot_ = key;
    return common::ok();
  }

 private:
  std::shared_ptr<std::optional<SecretBytes>> slot_;
  common::KeyLocation location_;
  std::shared_ptr<bool> answers_;
};

class CredentialsTest : public ::testing::Test {
 protected:
  // folder_ must be set before storeWith reads it. The folder itself is not created here, so the
  // first save has to make it.
  void SetUp() override {
    folder_ = root_ / "HalcyraAccess";
    channel_ = std::make_unique<Auth0CredentialsChannel>(messenger_.hostSide(), storeWith(key_));
  }

  std::unique_ptr<CredentialsStore> storeWith(std::shared_ptr<std::optional<SecretBytes>> key) {
    return std::make_unique<CredentialsStore>(folder_, std::make_unique<MemoryKeyStore>(std::move(key)));
  }

  // Sends one client call and returns its reply. The reply has to come before invokeMethod
  // returns, because the callback writes to a local. Should none come, the expectation fails and
  // NotImplemented stands in, so the test goes on without reading an empty optional.
  MethodReply call(const std::string& method, const Value& arg = {}) {
    std::optional<MethodReply> got;
    client_.invokeMethod(method, arg, [&](const MethodReply& r) { got = r; });
    EXPECT_TRUE(got.has_value());
    return got.value_or(MethodReply(NotImplemented{}));
  }

  static ValueMap clientCredentials() {
    return ValueMap{
        {"accessToken", Value("access-123")},
        {"tokenType", Value("Bearer")},
        {"idToken", Value(jwt(R"({"sub":"auth0|1","email":"a@example.com","iss":"x","team":"blue"})"))},
        {"refreshToken", Value("refresh-456")},
        {"expiresAt", Value("2026-12-15T10:00:00.000Z")},
        {"scopes", Value(ValueList{Value("openid"), Value("profile"), Value("email"), Value("offline_access")})},
    };
  }

  MethodReply save(ValueMap credentials) {
    return call("credentialsManager#saveCredentials",
                Value(ValueMap{{"credentials", Value(std::move(credentials))}, {"_account", Value(ValueMap{})}}));
  }

  std::filesystem::path file() const { return folder_ / "credentials.dat"; }

  // Members are destroyed in reverse order, so the folder goes last, after the channel and its
  // store; root_ is made from it and must follow it. The messenger likewise stands before the
  // channel and the client built on it.
  test_support::TempDir scratch_{"hx-cred"};
  const std::filesystem::path root_ = scratch_.path();
  std::filesystem::path folder_;
  std::shared_ptr<std::optional<SecretBytes>> key_ = std::make_shared<std::optional<SecretBytes>>();
  common::module_messages::Messenger messenger_;
  std::unique_ptr<Auth0CredentialsChannel> channel_;
  common::module_messages::MethodChannel client_{messenger_.clientSide(), kCredentialsManagerChannel};
};

const MethodReply kNoCredentials =
    MethodError{"GetError", "NO_CREDENTIALS: Failed to retrieve credentials or none stored", std::nullopt};

TEST_F(CredentialsTest, SaveThenGetGivesTheCredentialsAndProfileBack) {
  ASSERT_EQ(save(clientCredentials()), MethodReply(Value(true)));
  MethodReply got = call("credentialsManager#getCredentials");
  ASSERT_TRUE(std::holds_alternative<Value>(got));
  const Value& v = std::get<Value>(got);
  EXPECT_EQ(*v.find("accessToken"), Value("access-123"));
  EXPECT_EQ(*v.find("tokenType"), Value("Bearer"));
  EXPECT_EQ(*v.find("refreshToken"), Value("refresh-456"));
  EXPECT_EQ(*v.find("expiresAt"), Value("2026-12-15T10:00:00.000Z"));
  EXPECT_EQ(*v.find("scopes"),
            Value(ValueList{Value("openid"), Value("profile"), Value("email"), Value("offline_access")}));
  // iss is gone, and team sits under custom_claims rather than beside the standard claims.
  EXPECT_EQ(*v.find("userProfile"), Value(ValueMap{{"sub", Value("auth0|1")},
                                                   {"email", Value("a@example.com")},
                                                   {"custom_claims", Value(ValueMap{{"team", Value("blue")}})}}));
}

TEST_F(CredentialsTest, FileIsPrivateAndHoldsNoTokenInTheClear) {
  ASSERT_EQ(save(clientCredentials()), MethodReply(Value(true)));
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ifstream in(file(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find("access-123"), std::string::npos);
  EXPECT_EQ(bytes.find("refresh-456"), std::string::npos);
}

// The two absences look different in the reply: a missing refresh token has no key at all, while
// scopes that are no list come back as an empty list. Neither makes the save fail.
TEST_F(CredentialsTest, WithoutRefreshTokenOrScopesTheReplyLeavesThemOut) {
  ValueMap creds = clientCredentials();
  creds.erase("refreshToken");
  creds["scopes"] = Value("not a list");
  ASSERT_EQ(save(creds), MethodReply(Value(true)));
  MethodReply got = call("credentialsManager#getCredentials");
  ASSERT_TRUE(std::holds_alternative<Value>(got));
  EXPECT_EQ(std::get<Value>(got).find("refreshToken"), nullptr);
  EXPECT_EQ(*std::get<Value>(got).find("scopes"), Value(ValueList{}));
}

TEST_F(CredentialsTest, UnusableFilesReadAsNoCredentials) {
  struct Row {
    const char* name;
    std::function<void()> spoil;
  };
  const std::vector<Row> rows = {
      {"no file", [&] { std::filesystem::remove(file()); }},
      {"empty file", [&] { std::ofstream(file(), std::ios::trunc); }},
      {"garbage", [&] { std::ofstream(file(), std::ios::trunc) << "not sealed at all, just text"; }},
      {"one byte changed",
       [&] {
         // Opening for both reading and writing keeps the contents; output alone would truncate
         // the file.
         std::fstream f(file(), std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(20);
         char c = 0;
         f.seekg(20);
         f.get(c);
         // Reading moved the position on to 21, so it goes back to 20 to overwrite the same byte.
         // XOR with 1 flips one bit and so changes any value, for example 0x40 to 0x41.
         f.seekp(20);
         f.put(static_cast<char>(c ^ 0x01));
       }},
      {"truncated", [&] { std::filesystem::resize_file(file(), std::filesystem::file_size(file()) - 1); }},
      {"key lost", [&] { key_->reset(); }},
  };
  // Each row saves anew, which replaces what the row before it spoiled. The save must therefore
  // also succeed over an empty, foreign, altered or shortened file.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(save(clientCredentials()), MethodReply(Value(true)));
    row.spoil();
    EXPECT_EQ(call("credentialsManager#getCredentials"), kNoCredentials);
  }
}

TEST_F(CredentialsTest, AnotherUsersKeyCannotReadTheFile) {
  ASSERT_EQ(save(clientCredentials()), MethodReply(Value(true)));
  auto other_key = std::make_shared<std::optional<SecretBytes>>(*common::newSealKey());
  EXPECT_FALSE(storeWith(other_key)->load().has_value());
  EXPECT_TRUE(storeWith(key_)->load().has_value());
}

// Two stores as the default pair: the Secret Service and the key file.
class CredentialsKeyStoresTest : public CredentialsTest {
 protected:
  // Runs the base SetUp, then swaps its one-store channel for one with two stores. Only the Secret
  // Service fake gets answers_; the key file fake always answers. The order counts, as a new key
  // goes to the first store that takes it.
  void SetUp() override {
    CredentialsTest::SetUp();
    KeyStores stores;
    stores.push_back(std::make_unique<MemoryKeyStore>(secret_service_, common::KeyLocation::kSecretService, answers_));
    stores.push_back(std::make_unique<MemoryKeyStore>(key_file_, common::KeyLocation::kKeyFile));
    // Destroyed first, because otherwise the new channel would be built while the old one still
    // existed on the same messenger side.
    channel_.reset();
    channel_ = std::make_unique<Auth0CredentialsChannel>(
        messenger_.hostSide(), std::make_unique<CredentialsStore>(folder_, std::move(stores)));
  }
  std::string fileBytes() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::shared_ptr<std::optional<SecretBytes>> secret_service_ = std::make_shared<std::optional<SecretBytes>>();
  std::shared_ptr<std::optional<SecretBytes>> key_file_ = std::make_shared<std::optional<SecretBytes>>();
  std::shared_ptr<bool> answers_ = std::make_shared<bool>(true);
};

TEST_F(CredentialsKeyStoresTest, AKeyMovedBetweenTheStoresStillOpensTheFile) {
  ASSERT_EQ(save(clientCredentials()), MethodReply(Value(true)));
  ASSERT_TRUE(secret_service_->has_value());
  const SecretBytes key = **secret_service_;
  *key_file_ = key;
  secret_service_->reset();
  EXPECT_TRUE(std::holds_alternative<Value>(call("credentialsManager#getCredentials")));
  // The key is now only in the second store, and the save has to keep using it: a new key put in
  // the Secret Service would be overwritten by the old one below, and the last read would fail.
  ASSERT_EQ(save(clientCredentials()), MethodReply(Value(true)));
  *secret_service_ = key;
  key_file_->reset();
  EXPECT_TRUE(std::holds_alternative<Value>(call("credentialsManager#getCredentials")));
  EXPECT_EQ(**secret_service_, key);
  EXPECT_FALSE(key_file_->has_value());
}

TEST_F(CredentialsKeyStoresTest, ASilentKeyStoreIsUnavailableNotNoCredentials) {
  ASSERT_EQ(save(clientCredentials()), MethodReply(Value(true)));
  const std::string before = fileBytes();
  *answers_ = false;
  EXPECT_EQ(call("credentialsManager#getCredentials"),
            MethodReply(MethodError{"StoreUnavailable",
                                    "STORE_UNAVAILABLE: the credentials store did not answer; try again later",
                                    std::nullopt}));
  // No new key in the key file, and the file is left for when it answers.
  EXPECT_EQ(save(clientCredentials()), MethodReply(MethodError{"SaveError", "Failed to save credentials", std::nullopt}));
  // The key file fake does answer and would take a key, so its empty slot shows that the save gave
  // up at the silent store instead of making a new key here.
  EXPECT_FALSE(key_file_->has_value());
  EXPECT_EQ(fileBytes(), before);
  *answers_ = true;
  EXPECT_TRUE(std::holds_alternative<Value>(call("credentialsManager#getCredentials")));
}

// Here both stores answer and neither has the key, which sets this apart from a silent store: the
// old file is beyond reading, so the save may make a new key and replace it.
TEST_F(CredentialsKeyStoresTest, AFileNoStoredKeyOpensIsReplacedOnSave) {
  ASSERT_EQ(save(clientCredentials()), MethodReply(Value(true)));
  secret_service_->reset();
  EXPECT_EQ(call("credentialsManager#getCredentials"), kNoCredentials);
  ASSERT_EQ(save(clientCredentials()), MethodReply(Value(true)));
  EXPECT_TRUE(std::holds_alternative<Value>(call("credentialsManager#getCredentials")));
}

TEST_F(CredentialsTest, ClearRemovesTheFileAndAMissingFileIsFine) {
  ASSERT_EQ(save(clientCredentials()), MethodReply(Value(true)));
  EXPECT_EQ(call("credentialsManager#clearCredentials"), MethodReply(Value(true)));
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(call("credentialsManager#getCredentials"), kNoCredentials);
  EXPECT_EQ(call("credentialsManager#clearCredentials"), MethodReply(Value(true)));
}

TEST_F(CredentialsTest, BadArgumentsAndUnknownMethods) {
  const MethodReply bad = MethodError{"InvalidArguments", "Expected a Map for credentials", std::nullopt};
  EXPECT_EQ(call("credentialsManager#saveCredentials", Value("text")), bad);
  EXPECT_EQ(call("credentialsManager#saveCredentials", Value(ValueMap{{"credentials", Value(1)}})), bad);
  // call() also falls back to NotImplemented when no reply comes, but its own expectation fails
  // then, so this cannot pass by accident.
  EXPECT_EQ(call("credentialsManager#hasValidCredentials"), MethodReply(NotImplemented{}));
}

TEST_F(CredentialsTest, UnreadableIdTokenReadsAsNoCredentials) {
  ValueMap creds = clientCredentials();
  creds["idToken"] = Value("no-dots-here");
  // Saving does not refuse the token; the profile is made on reading, so that is where the bad
  // token shows.
  ASSERT_EQ(save(creds), MethodReply(Value(true)));
  EXPECT_EQ(call("credentialsManager#getCredentials"), kNoCredentials);
}

TEST_F(CredentialsTest, KeyFileStoreKeepsAPrivateKeyFile) {
  CredentialsStore store(folder_, makeFileKeyStore(folder_));
  CredentialsRecord record{"a", "Bearer", "h.e.s", std::nullopt, "2026-01-01T00:00:00Z", "openid"};
  ASSERT_TRUE(store.save(record).has_value());
  struct stat st {};
  ASSERT_EQ(::stat((folder_ / "credentials.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  // Shares no object with the first store, so both the key and the record have to come from disk.
  CredentialsStore reopened(folder_, makeFileKeyStore(folder_));
  auto loaded = reopened.load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, record);
}

TEST_F(CredentialsTest, WithoutASessionBusTheDefaultStoreUsesTheKeyFile) {
  const test_support::EnvScope noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  // Without the address variable a bus may still be found at the socket "bus" in the runtime
  // folder, so that variable points to a test folder that has none.
  const test_support::EnvScope runtime("XDG_RUNTIME_DIR", root_.string());
  CredentialsStore store(folder_, makeDefaultKeyStores(folder_));
  bool saved = store.save(CredentialsRecord{"a", "b", "c", std::nullopt, "d", std::nullopt}).has_value();
  ASSERT_TRUE(saved);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "credentials.key"));
}

TEST(CredentialsRecordTest, ClientFieldsBecomeTexts) {
  struct Row {
    const char* name;
    Value access;
    std::string want;
  };
  // Numbers become decimal text, reals with six places, so 1.5 gives "1.500000". Booleans and null
  // count as absent, which for access_token, a plain string, is the empty text.
  const std::vector<Row> rows = {
      {"text", Value("tok"), "tok"},
      {"integer", Value(42), "42"},
      {"real", Value(1.5), "1.500000"},
      {"boolean", Value(true), ""},
      {"null", Value(), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(credentialsFromChannel(ValueMap{{"accessToken", row.access}}).access_token, row.want);
  }
}

TEST(CredentialsRecordTest, JsonIsCompactSortedAndRoundTrips) {
  CredentialsRecord r{"a", "Bearer", "i", std::nullopt, "2026", "openid email"};
  // The missing refresh token leaves no key behind, and the expiry is stored as expiresIn although
  // the client's map calls it expiresAt.
  EXPECT_EQ(credentialsToJson(r),
            R"({"accessToken":"a","expiresIn":"2026","idToken":"i","scope":"openid email","tokenType":"Bearer"})");
  auto back = credentialsFromJson(credentialsToJson(r));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, r);
  EXPECT_FALSE(credentialsFromJson("[1,2]").has_value());
  EXPECT_FALSE(credentialsFromJson(R"({"accessToken":5})").has_value());
}

TEST(ProfileFromIdTokenTest, ClaimsAreSortedIntoTheProfile) {
  struct Row {
    const char* name;
    std::string payload;
    ValueMap want;
  };
  // A claim of the wrong type is left out rather than failing the token: phone_number_verified as
  // text, locale as a number, the numeric zip. Large updated_at values keep their digits:
  // 18446744073709551615 is the largest unsigned 64-bit number, and 1e30 prints as the double
  // nearest to it. In the last row the real number ratio is dropped along with the array. A
  // profile without custom claims has no custom_claims key.
  const std::vector<Row> rows = {
      {"standard text and boolean claims",
       R"({"name":"Ann","email_verified":true,"phone_number_verified":"yes","locale":5})",
       ValueMap{{"name", Value("Ann")}, {"email_verified", Value(true)}}},
      {"address keeps text parts", R"({"address":{"country":"NZ","zip":6011}})",
       ValueMap{{"address", Value(ValueMap{{"country", Value("NZ")}})}}},
      {"updated_at number becomes text", R"({"updated_at":1700000000})",
       ValueMap{{"updated_at", Value("1700000000")}}},
      {"updated_at fraction is cut off", R"({"updated_at":1700000000.75})",
       ValueMap{{"updated_at", Value("1700000000")}}},
      // Found by fuzzing: numbers beyond the integer types were converted
      // with undefined behaviour.
      {"updated_at beyond any integer", R"({"updated_at":1e30})",
       ValueMap{{"updated_at", Value("1000000000000000019884624838656")}}},
      {"updated_at beyond the signed integers", R"({"updated_at":18446744073709551615})",
       ValueMap{{"updated_at", Value("18446744073709551615")}}},
      {"registered claims are skipped", R"({"aud":"x","exp":1,"nonce":"n","at_hash":"h"})", ValueMap{}},
      {"custom array is left out, scalars kept", R"({"roles":["a"],"tier":3,"beta":false,"ratio":0.5})",
       ValueMap{{"custom_claims", Value(ValueMap{{"tier", Value(3)}, {"beta", Value(false)}})}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto profile = profileFromIdToken(jwt(row.payload));
    ASSERT_TRUE(profile.has_value()) << profile.error().message();
    EXPECT_EQ(Value(*profile), Value(row.want));
  }
}

TEST(ProfileFromIdTokenTest, MalformedTokensAreRejected) {
  // In turn: one part, two parts, a payload that is no JSON, JSON that is no object, and three
  // parts whose middle has characters outside the Base64 alphabet.
  for (const std::string& token : {std::string("nodots"), std::string("one.dot"), jwt("not json"), jwt("[1]"),
                                  std::string("a.@@@@.c")}) {
    SCOPED_TRACE(token);
    EXPECT_FALSE(profileFromIdToken(token).has_value());
  }
}

}  // namespace
}  // namespace host
