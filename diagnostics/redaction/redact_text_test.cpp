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

// The first pattern's replacement is what the later ones see.
TEST(RedactTextTest, PatternsApplyInOrder) {
  EXPECT_EQ(RedactText("private_key: token: x"), "private_key: [REDACTED]");
  EXPECT_EQ(RedactText("token: password: x"), "token: [REDACTED]");
}

// The six expressions applied one after another with RE2's own global
// replace: the meaning RedactText must keep, whatever its search strategy.
std::string reference(std::string text) {
  static const RE2 labelled[] = {
      RE2(R"((?i)(private[_ -]?key\s*[:=]\s*)[^\r\n]+)"), RE2(R"((?i)(token\s*[:=]\s*)[^\r\n]+)"),
      RE2(R"((?i)(password\s*[:=]\s*)[^\r\n]+)"),       RE2(R"((?i)(secret\s*[:=]\s*)[^\r\n]+)"),
      RE2(R"((?i)(api[_ -]?key\s*[:=]\s*)[^\r\n]+)"),
  };
  static const RE2 block(R"((?s)-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----.*?-----END [A-Z0-9 ]*PRIVATE KEY-----)");
  for (const RE2& re : labelled) RE2::GlobalReplace(&text, re, R"(\1[REDACTED])");
  RE2::GlobalReplace(&text, block, "[REDACTED]");
  return text;
}

TEST(RedactTextTest, AgreesWithPlainRegexReplacementOnRandomTexts) {
  const std::vector<std::string> pieces = {
      "token", "ToKeN", "password", "SECRET", "private", "_key", " key", "-key", "api", "API_KEY", "apikey", ":",
      "=", " ", "\t", "\n", "\r\n", "\r", "x", "value", "tok", "en", "-----BEGIN ", "RSA ", "NEBULA X25519 ",
      "PRIVATE KEY-----", "-----END ", "CERTIFICATE-----", "\xC3\xA9", "[REDACTED]"};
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
      "\r\n", "value", "a", "-----BEGIN ", "EC ", "PRIVATE KEY-----", "-----END ", "PRIVATE KEY", "-----", "\xE2\x84"};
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

}  // namespace
}  // namespace diag::redaction
