#include "diagnostics/redaction/redact_yaml.h"

#include <gtest/gtest.h>

namespace diag::redaction {
namespace {

TEST(RedactYAMLTest, PKISectionsBecomeTheMarker) {
  struct Row {
    const char* name;
    std::string in;
    std::string want;
  };
  const Row rows[] = {
      {"top-level pki mapping",
       "pki:\n  ca: |\n    CA\n  cert: C\n  key: K\nlighthouse:\n  am_lighthouse: false\n",
       "pki: \"<--redacted-->\"\nlighthouse:\n  am_lighthouse: false\n"},
      {"any letter case and scalar value", "PKI: inline\nPki:\n- a\nother: 1\n",
       "PKI: \"<--redacted-->\"\nPki: \"<--redacted-->\"\nother: 1\n"},
      {"nested inside sequences", "nets:\n- name: a\n  pki:\n    key: K\n- name: b\n",
       "nets:\n- name: a\n  pki: \"<--redacted-->\"\n- name: b\n"},
      {"key named pki-ish stays", "pkix: 1\nmypki: 2\n", "pkix: 1\nmypki: 2\n"},
      {"comments and styles stay",
       "name: 'quoted' # trailing\npki: {key: K} # the keys\nblock: |\n  text\nn: 1 # count\n",
       "name: 'quoted' # trailing\npki: \"<--redacted-->\"\nblock: |\n  text\nn: 1 # count\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto out = RedactYAML(row.in);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(*out, row.want);
  }
}

// Found by fuzzing: a text that reads as a single scalar holding that same
// text (here with a pki hint) was read as embedded YAML without end, until
// the stack ran out.
TEST(RedactYAMLTest, ScalarThatReadsAsItselfEnds) {
  struct Row {
    const char* name;
    std::string in;
    std::string want;
  };
  const Row rows[] = {
      {"plain scalar with a pki hint", "pki:x", "pki:x\n"},
      {"fuzz reproducer", "# neBula\npki:---BEGIN NEBULA CERTI~~~~~~~~---\n    BEGIN tul",
       "|\n  pki:---BEGIN NEBULA CERTI~~~~~~~~--- BEGIN tul\n"},
      {"a block holding a configuration is still redacted", "|\n  pki: secret\n",
       "|\n  pki: \"<--redacted-->\"\n"},
      {"and a block inside a block", "|\n  |\n    pki: secret\n",
       "|\n  |\n    pki: \"<--redacted-->\"\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto out = RedactYAML(row.in);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(*out, row.want);
  }
}

// Each level a block scalar holding the next; the key sits at the bottom.
std::string nestedBlocks(int levels, std::string_view bottom) {
  std::string text(bottom);
  for (int level = 0; level < levels; ++level) {
    std::string wrapped = "|\n";
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      wrapped += "  " + text.substr(start, end - start + 1);
      start = end + 1;
    }
    text = wrapped;
  }
  return text;
}

// Found by fuzzing: blank lines in a plain scalar fold away one at each
// reading, so the scalar was read as embedded YAML once per line. It is
// read eight levels deep; below that it names a pki key and is not kept.
TEST(RedactYAMLTest, ScalarThatFoldsShorterAtEachReadingEndsSoon) {
  auto out = RedactYAML("pki:[x\n" + std::string(2000, '\n') + "7\n");
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, nestedBlocks(8, "\"<--redacted-->\"\n"));
}

TEST(RedactYAMLTest, EmbeddingTooDeepToReadIsHiddenWhole) {
  auto shallow = RedactYAML(nestedBlocks(7, "pki: secret\n"));
  ASSERT_TRUE(shallow.has_value()) << shallow.error().message();
  EXPECT_EQ(*shallow, nestedBlocks(7, "pki: \"<--redacted-->\"\n"));

  auto deep = RedactYAML(nestedBlocks(12, "pki: secret\nname: kept\n"));
  ASSERT_TRUE(deep.has_value()) << deep.error().message();
  EXPECT_EQ(deep->find("secret"), std::string::npos) << *deep;
  EXPECT_NE(deep->find("<--redacted-->"), std::string::npos) << *deep;
}

// A configuration stored as a multi-line string inside another file.
TEST(RedactYAMLTest, EmbeddedConfigurationIsRedactedInsideTheString) {
  const std::string in =
      "network: office\n"
      "config: |\n"
      "  pki:\n"
      "    key: SECRETKEY\n"
      "  tun:\n"
      "    dev: halcyra0\n";
  auto out = RedactYAML(in);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->find("SECRETKEY"), std::string::npos) << *out;
  EXPECT_NE(out->find("pki: \"<--redacted-->\""), std::string::npos) << *out;
  EXPECT_NE(out->find("dev: halcyra0"), std::string::npos) << *out;
  EXPECT_NE(out->find("network: office"), std::string::npos) << *out;
}

TEST(RedactYAMLTest, EmbeddedHintNeedsPkiAtLineStart) {
  EXPECT_FALSE(redactEmbeddedYAML("the pki: section").has_value());
  EXPECT_FALSE(redactEmbeddedYAML("plain text").has_value());
  EXPECT_FALSE(redactEmbeddedYAML("pki: [unclosed").has_value());
  auto out = redactEmbeddedYAML("  PKI :\n    key: x\n");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->find("key: x"), std::string::npos) << *out;
}

TEST(RedactYAMLTest, EmptyInputUnchangedAndInvalidInputIsAnError) {
  for (std::string blank : {"", "  \n\t\n"}) {
    auto out = RedactYAML(blank);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, blank);
  }
  auto bad = RedactYAML("a: [1, 2\nb: }\n");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message().find("yaml"), std::string::npos) << bad.error().message();
}

// Found by fuzzing: a text of comments only, or one that does not parse,
// leaked the YAML library's input (LeakSanitizer reports it here), and a directive line with bytes that are
// not UTF-8 made the library loop forever.
TEST(RedactYAMLTest, CommentsOnlyAndTextThatIsNotUtf8) {
  struct Row {
    const char* name;
    std::string input;
    bool ok;
    std::string output;  // or a part of the error
  };
  const Row rows[] = {
      {"comment without a line end", "##", true, ""},
      {"comment lines", "# a\n  # b\n", true, ""},
      {"key without a colon before a block", "# nebula\npki \nc :a: |\n    abc\n", false, "yaml: line "},
      {"directive with a stray byte", "a:\n%\xfe", false, "yaml: text is not valid UTF-8"},
      {"cut sequence in a value", "pki: \"\xc3\"\n", false, "yaml: text is not valid UTF-8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto out = RedactYAML(row.input);
    ASSERT_EQ(out.has_value(), row.ok);
    if (row.ok) {
      EXPECT_EQ(*out, row.output);
    } else {
      EXPECT_NE(out.error().message().find(row.output), std::string::npos) << out.error().message();
    }
  }
}

}  // namespace
}  // namespace diag::redaction
