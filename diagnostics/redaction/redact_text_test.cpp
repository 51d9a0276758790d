#include "diagnostics/redaction/redact_text.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <vector>

namespace diag::redaction {
namespace {

TEST(RedactTextTest, LabelledValuesAndKeyBlocks) {
  struct Row {
    const char* name;
    std::string in;
    std::string want;
  };
  const Row rows[] = {
      {"password with blanks", "password = hunter2\nnext", "password = [REDACTED]\nnext"},
      {"token any case with colon", "Token: abc.def\r\nok", "Token: [REDACTED]\r\nok"},
      {"private_key without blank", "private_key:abc", "private_key:[REDACTED]"},
      {"private key with blank", "Private Key = x y z", "Private Key = [REDACTED]"},
      {"privatekey glued", "PRIVATEKEY=x", "PRIVATEKEY=[REDACTED]"},
      {"secret inside a word", "client_secret: s3", "client_secret: [REDACTED]"},
      {"api-key", "x-api-key: 123", "x-api-key: [REDACTED]"},
      {"api key with separator on next line", "apikey\n= 42", "apikey\n= [REDACTED]"},
      {"label without value stays", "password:\nnext", "password:\n[REDACTED]"},
      {"no label", "the token was refreshed", "the token was refreshed"},
      {"only the rest of the line", "a token=1 b\nc", "a token=[REDACTED]\nc"},
      {"pem block many lines",
       "before\n-----BEGIN RSA PRIVATE KEY-----\nMIIE\nAAAA\n-----END RSA PRIVATE KEY-----\nafter",
       "before\n[REDACTED]\nafter"},
      {"two pem blocks apart",
       "-----BEGIN PRIVATE KEY-----\na\n-----END PRIVATE KEY-----\nmid\n"
       "-----BEGIN EC PRIVATE KEY-----\nb\n-----END EC PRIVATE KEY-----\n",
       "[REDACTED]\nmid\n[REDACTED]\n"},
      {"nebula x25519 key with digits",
       "key:\n-----BEGIN NEBULA X25519 PRIVATE KEY-----\nq83v\n-----END NEBULA X25519 PRIVATE KEY-----\n",
       "key:\n[REDACTED]\n"},
      {"nebula ed25519 key", "-----BEGIN NEBULA ED25519 PRIVATE KEY-----\nzz\n-----END NEBULA ED25519 PRIVATE KEY-----",
       "[REDACTED]"},
      {"certificate stays",
       "-----BEGIN NEBULA CERTIFICATE-----\nabc\n-----END NEBULA CERTIFICATE-----\n",
       "-----BEGIN NEBULA CERTIFICATE-----\nabc\n-----END NEBULA CERTIFICATE-----\n"},
      {"lower-case label is no pem block", "-----BEGIN rsa PRIVATE KEY-----\nx\n-----END rsa PRIVATE KEY-----",
       "-----BEGIN rsa PRIVATE KEY-----\nx\n-----END rsa PRIVATE KEY-----"},
      {"unterminated block stays", "-----BEGIN PRIVATE KEY-----\nabc", "-----BEGIN PRIVATE KEY-----\nabc"},
      {"empty", "", ""},
      {"kelvin sign folds to k", "to\u212Aen: abc", "to\u212Aen: [REDACTED]"},
      {"long s folds to s", "\u017Fecret=abc", "\u017Fecret=[REDACTED]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(RedactText(row.in), row.want);
  }
}

// Secrets in JSON, HTTP headers, bare JWTs and sign-in addresses; and the
// look-alikes that carry none and must come out unchanged.
TEST(RedactTextTest, JsonHeadersJwtsAndAddresses) {
  struct Row {
    const char* name;
    std::string in;
    std::string want;
  };
  const Row rows[] = {
      {"json refresh token", R"({"refresh_token":"r1.x-y","expires_in":3600})",
       R"({"refresh_token":"[REDACTED]","expires_in":3600})"},
      {"json password with blanks", R"({"user": "bob", "password": "hun\"ter2", "ok": true})",
       R"({"user": "bob", "password": "[REDACTED]", "ok": true})"},
      {"json camel case", R"({"accessToken":"abc","clientSecret":"def","api_key":"ghi","privateKey":"jkl"})",
       R"({"accessToken":"[REDACTED]","clientSecret":"[REDACTED]","api_key":"[REDACTED]","privateKey":"[REDACTED]"})"},
      {"json authorization and cookie", R"({"Authorization":"Basic Ym9iOnB3","Set-Cookie":"sid=1"})",
       R"({"Authorization":"[REDACTED]","Set-Cookie":"[REDACTED]"})"},
      {"json quoted inside a log line",
       R"(msg="body {\"password\":\"p\\\"w\",\"user\":\"bob\"}")",
       R"(msg="body {\"password\":\"[REDACTED]\",\"user\":\"bob\"}")"},
      {"authorization header", "GET / HTTP/1.1\r\nAuthorization: Bearer abc.def\r\nHost: x\r\n",
       "GET / HTTP/1.1\r\nAuthorization: [REDACTED]\r\nHost: x\r\n"},
      {"proxy authorization", "proxy-authorization:Basic Ym9i", "proxy-authorization:[REDACTED]"},
      {"cookie header", "Cookie: sid=abc; theme=dark\nnext", "Cookie: [REDACTED]\nnext"},
      {"set-cookie header", "Set-Cookie: sid=abc; HttpOnly", "Set-Cookie: [REDACTED]"},
      {"bearer in prose", "retrying with bearer AbCdEfGhIjKlMnOp0123== now",
       "retrying with bearer [REDACTED] now"},
      {"bare jwt", "got eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJib2IifQ.c2ln-_x back",
       "got [REDACTED] back"},
      {"unsigned jwt", "t=eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0. end", "t=[REDACTED] end"},
      {"code in a callback address", "GET /callback?code=SplxlOBeZQQYbYS6WxSbIA&state=af0ifjsldkj",
       "GET /callback?code=[REDACTED]&state=af0ifjsldkj"},
      {"sign-out address on a command line",
       "firefox https://idp.example/logout?client_id=app&id_token_hint=abc.def.ghi&post_logout_redirect_uri=x",
       "firefox https://idp.example/logout?client_id=app&id_token_hint=[REDACTED]&post_logout_redirect_uri=x"},
      {"code in a quoted address", R"({"url":"https://h/cb?code=xyz","n":1})",
       R"({"url":"https://h/cb?code=[REDACTED]","n":1})"},
      // Near misses: nothing secret in them.
      {"json key only starting with a keyword", R"({"token_type":"Bearer","tokens":3,"secretary":"Ann"})",
       R"({"token_type":"Bearer","tokens":3,"secretary":"Ann"})"},
      {"json secret that is not a string", R"({"password":null,"token":""})", R"({"password":null,"token":""})"},
      {"authorization in prose", "authorization failed for bob", "authorization failed for bob"},
      {"cookies in prose", "cookies: 3 stored", "cookies: 3 stored"},
      {"short word after bearer", "missing Bearer token in reply", "missing Bearer token in reply"},
      {"jwt inside a longer word", "keyJar.a.b and xeyJ1.2.3", "keyJar.a.b and xeyJ1.2.3"},
      {"jwt without its dots", "eyJhbGciOiJSUzI1NiJ9 alone", "eyJhbGciOiJSUzI1NiJ9 alone"},
      {"code not a query parameter", "exit code=3, errcode=5", "exit code=3, errcode=5"},
      {"codec parameter", "stream?codec=h264&mode=code", "stream?codec=h264&mode=code"},
      {"empty code", "cb?code=&state=1", "cb?code=&state=1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(RedactText(row.in), row.want);
  }
}

// The first pattern's replacement is what the later ones see.
TEST(RedactTextTest, PatternsApplyInOrder) {
  EXPECT_EQ(RedactText("private_key: token: x"), "private_key: [REDACTED]");
  EXPECT_EQ(RedactText("token: password: x"), "token: [REDACTED]");
}

// The expressions applied one after another with RE2's own global replace:
// the meaning RedactText must keep, whatever its search strategy.
std::string reference(std::string text) {
  struct Step {
    RE2 re;
    const char* replacement;
  };
  constexpr const char* kKeys = "(?:token|password|secret|private[_ -]?key|api[_ -]?key|authorization|cookie)";
  static const Step steps[] = {
      {RE2(R"((?i)(private[_ -]?key\s*[:=]\s*)[^\r\n]+)"), R"(\1[REDACTED])"},
      {RE2(R"((?i)(token\s*[:=]\s*)[^\r\n]+)"), R"(\1[REDACTED])"},
      {RE2(R"((?i)(password\s*[:=]\s*)[^\r\n]+)"), R"(\1[REDACTED])"},
      {RE2(R"((?i)(secret\s*[:=]\s*)[^\r\n]+)"), R"(\1[REDACTED])"},
      {RE2(R"((?i)(api[_ -]?key\s*[:=]\s*)[^\r\n]+)"), R"(\1[REDACTED])"},
      {RE2(R"((?s)-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----.*?-----END [A-Z0-9 ]*PRIVATE KEY-----)"), "[REDACTED]"},
      {RE2(std::string("(?i)(") + kKeys + R"re("[ \t]*:[ \t]*")(?:\\[^\r\n]|[^"\\\r\n])+)re"), R"(\1[REDACTED])"},
      {RE2(std::string("(?i)(") + kKeys + R"re(\\"[ \t]*:[ \t]*\\")(?:\\\\\\"|\\[^"\r\n]|[^"\\\r\n])+)re"),
       R"(\1[REDACTED])"},
      {RE2(R"((?i)(authorization[ \t]*:[ \t]*)[^\r\n]+)"), R"(\1[REDACTED])"},
      {RE2(R"((?i)(cookie[ \t]*:[ \t]*)[^\r\n]+)"), R"(\1[REDACTED])"},
      {RE2(R"re((?i)([?&](?:code|id_token_hint)=)[^&#\s"'\\<>]+)re"), R"(\1[REDACTED])"},
      {RE2(R"((?i)(bearer[ \t]+)[A-Za-z0-9._~+/-]{16,}=*)"), R"(\1[REDACTED])"},
      {RE2(R"(\beyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*)"), "[REDACTED]"},
  };
  for (const Step& step : steps) {
    EXPECT_TRUE(step.re.ok()) << step.re.pattern();
    RE2::GlobalReplace(&text, step.re, step.replacement);
  }
  return text;
}

TEST(RedactTextTest, AgreesWithPlainRegexReplacementOnRandomTexts) {
  const std::vector<std::string> pieces = {
      "token", "ToKeN", "password", "SECRET", "private", "_key", " key", "-key", "api", "API_KEY", "apikey", ":",
      "=", " ", "\t", "\n", "\r\n", "\r", "x", "value", "tok", "en", "-----BEGIN ", "RSA ", "NEBULA X25519 ",
      "PRIVATE KEY-----", "-----END ", "CERTIFICATE-----", "\xC3\xA9", "[REDACTED]", "\"", "\\\"", "\\",
      "Authorization", "cookie", "Set-", "?", "&", "code", "CODE", "id_token_hint", "bearer ", "Bearer\t",
      "AbCdEfGhIjKlMnOpQr", "eyJ", "eyJhbGci", ".", "-", "_", "#"};
  std::mt19937 gen(12345);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 40);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int i = length(gen); i > 0; --i) text += pieces[pick(gen)];
    SCOPED_TRACE(text);
    ASSERT_EQ(RedactText(text), reference(text));
  }
}

// Random lines of the same words, in texts long enough to be worked on in
// several stretches: matches must come out the same wherever a stretch ends.
TEST(RedactTextTest, AgreesWithPlainRegexReplacementOnLongTexts) {
  const std::vector<std::string> pieces = {
      "token", "Password", "secret", "private key", "api-key", ":", "=", " ", "\t", "\f", "\v", "\n", "\n", "\n",
      "\r\n", "value", "a", "-----BEGIN ", "EC ", "PRIVATE KEY-----", "-----END ", "PRIVATE KEY", "-----", "\xE2\x84",
      "\"", "\\\"", "cookie", "?code=", "&id_token_hint=", "Bearer ", "0123456789abcdefgh", "eyJa.b.c", "eyJ"};
  std::mt19937 gen(777);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> lineLength(0, 12);
  std::uniform_int_distribution<int> plainLine(0, 3);
  for (int round = 0; round < 12; ++round) {
    std::string text;
    while (text.size() < (300u << 10)) {
      if (plainLine(gen) != 0) {
        text += "an ordinary line of a service log\n";
        continue;
      }
      for (int i = lineLength(gen); i > 0; --i) text += pieces[pick(gen)];
    }
    SCOPED_TRACE(round);
    ASSERT_EQ(RedactText(text), reference(text));
  }
}

// A label or key block placed at each offset around the first stretch's end.
TEST(RedactTextTest, MatchesAcrossStretchEnds) {
  struct Row {
    const char* name;
    std::string inner;
  };
  const Row rows[] = {
      {"value on a later line", "token:\n\n \t value\n"},
      {"label at the end of a line", "plain words secret\n= v\n"},
      {"key block", "-----BEGIN RSA PRIVATE KEY-----\nabc\ndef\n-----END RSA PRIVATE KEY-----\n"},
      {"end marker removed by a label",
       "-----BEGIN PRIVATE KEY-----\nx\ntoken: -----END PRIVATE KEY-----\ny\n-----END PRIVATE KEY-----\n"},
      {"end marker glued to the begin marker",
       "-----BEGIN PRIVATE KEY-----END PRIVATE KEY-----\nz\n-----END PRIVATE KEY-----\n"},
      {"unterminated block", "-----BEGIN PRIVATE KEY-----\nno end here\n"},
      {"blank lines only after a label", "password=\n \n\t\n"},
  };
  const std::string filler = "an ordinary line of a service log\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (std::size_t before = (64u << 10) - 200; before < (64u << 10) + 100; before += 7) {
      std::string text;
      while (text.size() < before) text += filler;
      text.resize(before, 'x');
      text += "\n" + row.inner;
      for (int i = 0; i < 3000; ++i) text += filler;
      text += "-----END PRIVATE KEY-----\nsecret: tail\n";
      SCOPED_TRACE(before);
      ASSERT_EQ(RedactText(text), reference(text));
    }
  }
}

// A cut through a line or a key block never leaves a piece that RedactText
// would let through.
TEST(TrimAtCutTest, Table) {
  struct Row {
    const char* name;
    std::string in;
    CutSide side;
    std::string want;
  };
  const Row rows[] = {
      {"start: partial first line goes", "word: hunter2\nnext line\n", CutSide::kBefore, "next line\n"},
      {"start: no line end at all", "ord: hunter2", CutSide::kBefore, ""},
      {"start: tail of a key block goes with its end line",
       "AAAA\nBBBB\n-----END NEBULA X25519 PRIVATE KEY-----\nafter\n", CutSide::kBefore, "after\n"},
      {"start: whole block after the cut stays",
       "x\n-----BEGIN PRIVATE KEY-----\nK\n-----END PRIVATE KEY-----\nafter\n", CutSide::kBefore,
       "-----BEGIN PRIVATE KEY-----\nK\n-----END PRIVATE KEY-----\nafter\n"},
      {"start: certificate end marker is no key", "x\nC\n-----END CERTIFICATE-----\ny\n", CutSide::kBefore,
       "C\n-----END CERTIFICATE-----\ny\n"},
      {"end: partial last line goes", "line one\npassword: hun", CutSide::kAfter, "line one\n"},
      {"end: head of a key block goes from its begin line",
       "keep\nkey: |\n  -----BEGIN NEBULA X25519 PRIVATE KEY-----\n  AAAA\n  BB", CutSide::kAfter, "keep\nkey: |\n"},
      {"end: closed block stays", "-----BEGIN EC PRIVATE KEY-----\nK\n-----END EC PRIVATE KEY-----\nz\nw",
       CutSide::kAfter, "-----BEGIN EC PRIVATE KEY-----\nK\n-----END EC PRIVATE KEY-----\nz\n"},
      {"end: second block open after a closed one",
       "-----BEGIN PRIVATE KEY-----\nK\n-----END PRIVATE KEY-----\nmid\n-----BEGIN PRIVATE KEY-----\nL\nM",
       CutSide::kAfter, "-----BEGIN PRIVATE KEY-----\nK\n-----END PRIVATE KEY-----\nmid\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string_view got = trimAtCut(row.in, row.side);
    EXPECT_EQ(got, row.want);
    EXPECT_EQ(RedactText(got).find("AAAA"), std::string::npos);
  }
}

}  // namespace
}  // namespace diag::redaction
