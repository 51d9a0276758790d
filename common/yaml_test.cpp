/*
 * Checks the YAML layer over libfyaml by running its two readers and its writer on short texts.
 * Document::parse gives nodes that can be edited and emitted again; readTree gives plain values,
 * and may return a partial tree beside an error. Scalar tests send text out through emit and back
 * in through both readers, while the other tests compare values, written output or error messages.
 * The readers agree wherever one test runs both, yet they differ by design on later documents:
 * parse refuses an error there, readTree stops after the first document. Many tests are tables
 * whose row name SCOPED_TRACE adds to a failure.
 */
#include "common/yaml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace common::yaml {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Writes a mapping with the one entry k and returns the YAML, so callers can find the scalar again
// under that key. The checks are EXPECT_ because ASSERT_ macros need a function that returns void.
std::string emitSingle(std::string_view text, ScalarStyle style) {
  auto doc = Document::create();
  EXPECT_TRUE(doc.has_value());
  auto root = doc->setRoot(mapping());
  EXPECT_TRUE(root.has_value());
  auto value = root->set("k", scalar(text, style));
  EXPECT_TRUE(value.has_value()) << (value ? "" : value.error().message());
  auto out = doc->emit();
  EXPECT_TRUE(out.has_value());
  return out.value_or("");
}

using namespace std::string_view_literals;

// The words and numbers would change type if written bare, the indicator characters would change
// the structure, and the line breaks and blanks test folding and chomping. The sv suffix on the
// NUL entry keeps its full length; converted from a plain literal, the view would end at the NUL
// and hold just "nul".
const std::string_view kTrickyTexts[] = {
    "", "abc", "yes", "No", "ON", "off", "y", "null", "Null", "~", "1", "-1", "1.5", "0x1F", "0o17", "1e3",
    ".inf", ".NaN", "2001-12-14", "1:20", "a: b", "a #b", "#x", " lead", "trail ", "- a", "-", "[x", "{x",
    "'q", "\"dq", "@at", "%p", "!tag", "&anchor", "*alias", "ends:", "?", "? q", "<<", "=",
    "caf\xc3\xa9 \xe2\x82\xac", "x\x01y", "nul\x00z"sv, "tab\there", "\x7f", "\xc2\x85 nel", "\xe2\x80\xa8 ls",
    "\xef\xbb\xbf bom", "a\\b", "\n", "line1\nline2", "line1\nline2\n", "trail\n\n", "trail\n\n\n",
    " lead\nx\n", "  \nabc\n", "\n\nabc", "abc  \n", "\tindent\n", "a\r\nb\n", "---\n...\n", "|\n>\n",
    "key: value\nlist:\n  - a # not a comment\n", "192.0.2.1", "10.42.0.0/16", "1.2.3", "fd00::1",
    "aa:bb:cc:dd:ee:ff", "00:11:22:33:44:55", "/var/lib/x", "Wired Network using MAC 00:11:22:33:44:55",
    "''", "it''s", "'''x'''",
};

// Any text, in any style asked for, reads back as the same text through both readers.
TEST(YamlScalarTest, EveryTextRoundTripsInEveryStyle) {
  // The style is a request that the writer may override when the text does not fit it. The loop
  // below therefore compares the text and leaves the style out; WriterPicksTheStyleThatFits covers
  // which style is chosen.
  const ScalarStyle styles[] = {ScalarStyle::kAny,          ScalarStyle::kPlain,   ScalarStyle::kSingleQuoted,
                                ScalarStyle::kDoubleQuoted, ScalarStyle::kLiteral, ScalarStyle::kFolded};
  for (std::string_view text : kTrickyTexts) {
    for (ScalarStyle style : styles) {
      // PrintToString escapes control characters and NUL, so the trace stays readable for texts
      // that hold them. The cast is needed because a scoped enum has no stream operator of its
      // own.
      SCOPED_TRACE(testing::Message() << "text=" << testing::PrintToString(std::string(text))
                                      << " style=" << static_cast<int>(style));
      std::string emitted = emitSingle(text, style);
      auto doc = Document::parse(emitted);
      // The streamed part runs only when the check fails, so doc.error() is not touched on a
      // successful result.
      ASSERT_TRUE(doc.has_value()) << doc.error().message() << "\n" << emitted;
      Node value = doc->root().get("k");
      ASSERT_TRUE(value.isScalar()) << emitted;
      EXPECT_EQ(value.text(), text) << emitted;
      // Texts such as "~", "null" and the empty one must come back as strings. A comparison of
      // texts does not settle that, since a bare ~ is the null value (see
      // ReadsScalarsCollectionsAndPositions).
      EXPECT_FALSE(value.isNull()) << emitted;

      // Unlike a Result, a TreeResult holds error and value side by side, and the value may be
      // partly filled after an error. The error is therefore checked before the value is used.
      TreeResult tree = readTree(emitted);
      ASSERT_FALSE(tree.error.has_value()) << tree.error->message();
      const Value* read = tree.value.find("k");
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(read->text, text) << emitted;
      EXPECT_FALSE(read->isNull()) << emitted;
    }
  }
}

// The expected style is what the parser sees in the emitted text, not what the writer says it
// chose.
TEST(YamlScalarTest, WriterPicksTheStyleThatFits) {
  struct Row {
    const char* name;
    std::string text;
    ScalarStyle asked;
    ScalarStyle written;
  };
  // With kAny, a harmless word stays plain, a text that could read as another type gets double
  // quotes, and a multi-line text becomes a literal block. An asked style is kept when it can
  // carry the text: single quotes hold "it's" by doubling the quote. A control character needs an
  // escape, which YAML has in double quotes alone, so that row overrides even a literal request.
  // Folded is accepted as a request but written as literal.
  const Row rows[] = {
      {"simple word stays plain", "vpn.connect", ScalarStyle::kAny, ScalarStyle::kPlain},
      {"address stays plain", "203.0.113.10", ScalarStyle::kAny, ScalarStyle::kPlain},
      {"boolean word is quoted", "yes", ScalarStyle::kAny, ScalarStyle::kDoubleQuoted},
      {"number is quoted", "42", ScalarStyle::kAny, ScalarStyle::kDoubleQuoted},
      {"empty is quoted", "", ScalarStyle::kAny, ScalarStyle::kDoubleQuoted},
      {"multi-line becomes a block", "a: 1\nb: 2\n", ScalarStyle::kAny, ScalarStyle::kLiteral},
      {"control character forces quotes", "a\x01\nb\n", ScalarStyle::kLiteral, ScalarStyle::kDoubleQuoted},
      {"plain asked but unsafe", "a: b", ScalarStyle::kPlain, ScalarStyle::kDoubleQuoted},
      {"plain asked for multi-line text", "a\nb", ScalarStyle::kPlain, ScalarStyle::kLiteral},
      {"single quotes asked for a tab", "a\tb", ScalarStyle::kSingleQuoted, ScalarStyle::kDoubleQuoted},
      {"double quotes honoured for a safe word", "abc", ScalarStyle::kDoubleQuoted, ScalarStyle::kDoubleQuoted},
      {"single quotes honoured", "it's", ScalarStyle::kSingleQuoted, ScalarStyle::kSingleQuoted},
      {"single-line literal honoured", "abc", ScalarStyle::kLiteral, ScalarStyle::kLiteral},
      {"folded written as literal", "a\nb\n", ScalarStyle::kFolded, ScalarStyle::kLiteral},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string emitted = emitSingle(row.text, row.asked);
    auto doc = Document::parse(emitted);
    ASSERT_TRUE(doc.has_value()) << emitted;
    EXPECT_EQ(doc->root().get("k").style(), row.written) << emitted;
  }
}

// The sign after the bar tells the reader what to do with the final line breaks. "a\nb" needs
// "|-", or reading would add a line feed; "a\nb\n" fits the bare bar, which keeps one; "a\nb\n\n"
// needs "|+", or the second would be lost. The last check pins the header and leaves the layout of
// the blank line open.
TEST(YamlScalarTest, BlockChompingFollowsTrailingNewlines) {
  EXPECT_EQ(emitSingle("a\nb", ScalarStyle::kLiteral), "k: |-\n  a\n  b\n");
  EXPECT_EQ(emitSingle("a\nb\n", ScalarStyle::kLiteral), "k: |\n  a\n  b\n");
  EXPECT_THAT(emitSingle("a\nb\n\n", ScalarStyle::kLiteral), StartsWith("k: |+\n"));
}

// The byte 0xFF cannot occur in UTF-8. The error must come from set itself, before emit, and the
// size of 0 afterwards shows that a refused value leaves no half-added key behind.
TEST(YamlScalarTest, InvalidUtf8IsRefused) {
  auto doc = Document::create();
  ASSERT_TRUE(doc.has_value());
  auto root = doc->setRoot(mapping());
  ASSERT_TRUE(root.has_value());
  auto bad = root->set("k", scalar("a\xff"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().message(), HasSubstr("UTF-8"));
  EXPECT_EQ(root->size(), 0u);
}

// One scalar standing as the root of its document: the YAML source and the text it must read as.
// Two tests share it through expectReadAndWrittenBack.
struct ScalarRow {
  const char* name;
  std::string source;
  std::string text;
};

// Both readers give the scalar's text, and a parsed document writes it back
// so that it reads the same again.
void expectReadAndWrittenBack(const ScalarRow& row) {
  // A failed ASSERT_ here leaves just this helper, so the calling loop still goes on to its next
  // row.
  SCOPED_TRACE(row.name);
  TreeResult tree = readTree(row.source);
  ASSERT_FALSE(tree.error.has_value()) << tree.error->message();
  EXPECT_EQ(tree.value.text, row.text);

  auto doc = Document::parse(row.source);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  EXPECT_EQ(doc->root().text(), row.text);
  auto emitted = doc->emit();
  ASSERT_TRUE(emitted.has_value());
  // The emitted text is judged by reading it again, not byte by byte, because the writer may lay
  // out the scalar in another way than the source did.
  auto again = Document::parse(*emitted);
  ASSERT_TRUE(again.has_value()) << *emitted;
  EXPECT_EQ(again->root().text(), row.text) << *emitted;
}

// Found by fuzzing: libfyaml misreads a single-quoted scalar whose escaped
// quotes stand two in a row or share it with a line break, and leaked memory
// reading some of them (LeakSanitizer reports it here). Both readers read
// them as YAML does, and a parsed document writes them back readable.
TEST(YamlScalarTest, SingleQuotedScalarsTheLibraryMisreads) {
  // Inside the outer quotes, each pair of quotes stands for one: 'a''''b' has four inner quotes
  // and reads as a''b, and twelve quotes in a row are two outer ones plus ten, which gives five. A
  // single line break folds to a space, so x'' and ''y on two lines read as x' 'y. With several
  // breaks the first is dropped and the others stay: three breaks before b leave two line feeds,
  // and the blanks before them go.
  const ScalarRow rows[] = {
      {"fuzz reproducer", "'''''''''''''7''''''''' ", "''''''7''''"},
      {"two escapes in a row", "'a''''b'", "a''b"},
      {"five escapes in a row", "''''''''''''", "'''''"},
      {"escape on a folded line", "'x''\n  ''y'\n", "x' 'y"},
      {"escape alone on a line", "'\n''\n ''\n'", " ' ' "},
      {"escape before empty lines", "'a''  \n\n \n  b'", "a'\n\nb"},
      {"line break before the closing quote", "'''z''a\n'", "'z'a "},
      {"carriage returns", "'a''\r\n\r\n b'", "a'\nb"},
      {"double quotes and backslashes", "'\"\\''\n x'", "\"\\' x"},
  };
  for (const ScalarRow& row : rows) expectReadAndWrittenBack(row);
}

// Found by fuzzing: libfyaml leaked the text of a quoted scalar ending in
// several CR LF breaks (LeakSanitizer reports it here). Every break reads as
// one line feed, and lines count as before.
TEST(YamlScalarTest, CarriageReturnBreaks) {
  // A CR LF pair is one break, and so is a lone CR or LF. The reproducer splits into LF, CR, CRLF,
  // CR, CRLF, LF, LF, LF: eight breaks, of which folding drops the first, leaving seven line
  // feeds. Five CR LF pairs after the a leave four in the same way. The literal block does not
  // fold, so its breaks all stay.
  const ScalarRow rows[] = {
      {"fuzz reproducer", "'\n\r\r\n\r\r\n\n\n\n'", "\n\n\n\n\n\n\n"},
      {"single quotes ending in CR LF breaks", "'a\r\n\r\n\r\n\r\n\r\n'", "a\n\n\n\n"},
      {"double quotes ending in CR LF breaks", "\"a\r\n\r\n\r\n\r\n\r\n\"", "a\n\n\n\n"},
      {"lone carriage returns", "'a\r\r\r\r\r\rb'", "a\n\n\n\n\nb"},
      {"literal block", "|\r\n  x\r\n\r\n  y\r\n", "x\n\ny\n"},
  };
  for (const ScalarRow& row : rows) expectReadAndWrittenBack(row);

  TreeResult lines = readTree("a: 1\r\nb: 2\r\rc: 3\r\n");
  ASSERT_FALSE(lines.error.has_value()) << lines.error->message();
  ASSERT_NE(lines.value.find("c"), nullptr);
  EXPECT_EQ(lines.value.find("c")->line, 4);
  EXPECT_EQ(lines.value.find("c")->column, 4);
}

TEST(YamlScalarTest, MisreadSingleQuotedKeysAndItemsKeepTheirPlace) {
  // Doubled escapes sit in a key, in a flow item beside an ordinary one, and in a value followed
  // by a comment. Reading them correctly must not disturb the neighbours: "c" stays the second
  // item, "next" the second key, and the comment after it is still written.
  const std::string text = "'k''''1': ['a''''b', 'c'] # right\nnext: 'd''''e' # after\n";
  auto doc = Document::parse(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  auto pairs = doc->root().pairs();
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].first.text(), "k''1");
  EXPECT_EQ(pairs[0].second.items().at(0).text(), "a''b");
  EXPECT_EQ(pairs[0].second.items().at(1).text(), "c");
  EXPECT_EQ(pairs[1].second.text(), "d''e");
  EXPECT_THAT(doc->emit().value_or(""), HasSubstr("# after"));

  TreeResult tree = readTree(text);
  ASSERT_FALSE(tree.error.has_value()) << tree.error->message();
  ASSERT_EQ(tree.value.entries.size(), 2u);
  EXPECT_EQ(tree.value.entries[0].first, "k''1");
  EXPECT_EQ(tree.value.entries[0].second.items.at(0).text, "a''b");
  EXPECT_EQ(tree.value.find("next")->text, "d''e");
}

// Found by fuzzing: libfyaml leaked its input for every comment after a
// document's last node (as in a file ending with a comment), and the library
// never writes such comments back; what the document holds is unchanged.
TEST(YamlDocumentTest, CommentsAfterTheLastNode) {
  struct Row {
    const char* name;
    std::string text;
    std::string emitted;
  };
  // Comments that follow the last node go, while one on the same line as the last scalar stays:
  // "a: 1 # right\n# below\n" keeps "# right". The expected texts are exact, so they also pin the
  // writer's layout, such as the blank after the colon of an empty value or a flow list spread
  // over lines. In texts with several documents, just the first is written back.
  const Row rows[] = {
      {"comment at the end", "a: 1\n# trailing\n", "a: 1\n"},
      {"right comment stays", "a: 1 # right\n# below\n", "a: 1 # right\n"},
      {"comment after a flow collection", "- [1] # x\n", "- [\n    1\n  ]\n"},
      {"comment in a nested block", "a:\n  - 1\n  # t\n", "a:\n- 1\n"},
      {"comment before a document end", "x\n# t\n...\n# u\n", "x\n...\n"},
      {"comment before the next document", "a: 1\n# t\n---\nb: 2\n", "a: 1\n"},
      {"comment without a line end", "a: 'b' #c", "a: 'b' #c\n"},
      {"fuzz reproducer: comment after an empty value", "# ic \na:\n#", "a: \n"},
      {"comment after an empty item", "- a\n- # c\n", "- a\n- \n"},
      {"comment after a tag", "a: !!str # c\n", "a: !!str \n"},
      {"comment beside an empty value stays", "a: # c\n", "a: # c\n  \n"},
      {"fuzz reproducer: comment before a tag", "# n ~icA\n!:", "!:\n"},
      {"comment before a collection without scalars", "# c\n[]\n", "[]\n"},
      {"comment before an anchored empty node", "# c\n- &x\n", "- &x \n"},
      {"comment after a block that keeps its line ends", "- |+\n  x\n\n# c\n- !t\n",
       "- |+\n  x\n  \n- !t \n"},
      {"comment in a later document", "a: 1\n---\nb: 2\n# t\n", "a: 1\n"},
      {"only comments", "# a\n  # b\n", ""},
      {"only blanks", "  \n\t\n", ""},
      // Found by fuzzing: a comment after an empty node on the last scalar's line leaked.
      {"fuzz reproducer: comment after an empty key beside the last scalar", "!\ncy!ml*: : #u/pI: #u/p\n:",
       "!\ncy!ml*:\n  : \n: \n"},
      {"comment after an empty mapping beside the last scalar", "a: : #c\n:", "a:\n  : \n: \n"},
      {"comment after an anchored empty value", "a: &x #c\n:", "a: &x \n: \n"},
      {"comment after an empty flow collection", "a: [] #c\n:", "a: []\n: \n"},
      {"comment beside an explicit key stays", "? a : #c\n:", "? a: #c\n    \n: \n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto doc = Document::parse(row.text);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    // The fallback "?" differs from each expected text, so a failed emit cannot pass for the rows
    // that expect an empty one.
    EXPECT_EQ(doc->emit().value_or("?"), row.emitted);
  }
}

// YAML allows only printable characters, as Nebula's own reader does.
// libfyaml crashed on the first row (found by fuzzing: a NUL counts as a
// block indicator after the tab, see below) and read the other NUL rows as
// texts that end at the NUL; neither reader passes them on.
TEST(YamlDocumentTest, CharactersYamlDoesNotAllowAreRefused) {
  struct Row {
    const char* name;
    std::string text;
    const char* error;
  };
  // Texts with a NUL are built with an explicit length, because a string made from the bare
  // literal would end at the first NUL. The length counts the bytes meant to be there: "? ::\t\0"
  // has 6, and a wrong number would cut the row short or read past the literal. The second row
  // also holds U+0019 after its NULs, yet the error names U+0000, which comes first. In the last
  // row the UTF-8 error wins although the control character stands earlier, so encoding is judged
  // for the whole text before single characters are.
  const Row rows[] = {
      {"fuzz reproducer: a NUL after a complex key", std::string("? ::\t\0", 6),
       "yaml: character U+0000 is not allowed"},
      {"fuzz reproducer: an empty value's indicator before a NUL",
       std::string("# neburla:pki\n::\0\0\0\0\0\0\0\x19 ", 25), "yaml: character U+0000 is not allowed"},
      {"fuzz reproducer: comment before a NUL",
       std::string("#lebun\na pki:.0.1\":|\n# neb    --m--BEGIN NEBULA CERTI\0\0\0\0\0\0\0\x01--2.0.113.18:4# nebu242\"]\n"
                   "li\x01\0\0\0\0\0\0\x01ghthouse: {hola",
                   111),
       "yaml: character U+0000 is not allowed"},
      {"a control character in a comment", "a: 1 # \x1a\n", "yaml: character U+001A is not allowed"},
      {"delete", "a: \x7f\n", "yaml: character U+007F is not allowed"},
      {"a C1 control", "a: \xc2\x80\n", "yaml: character U+0080 is not allowed"},
      {"a noncharacter", "a: \xef\xbf\xbe\n", "yaml: character U+FFFE is not allowed"},
      {"bytes that are not UTF-8 come first", "a: \x01\xff\n", "yaml: text is not valid UTF-8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto doc = Document::parse(row.text);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().message(), row.error);
    EXPECT_TRUE(doc.error().is(ErrorKind::kInvalid));
    TreeResult tree = readTree(row.text);
    ASSERT_TRUE(tree.error.has_value());
    EXPECT_EQ(tree.error->message(), row.error);
  }
  // Tab, CR LF, a leading byte order mark and U+0085 are allowed. The escapes in the last text are
  // allowed too, since the source holds a backslash and ordinary characters and not the control
  // characters themselves. The second literal is split because the a after \xbf is a hex digit and
  // would be taken into the escape.
  for (std::string allowed : {"a: \"\t\"\r\n", "\xef\xbb\xbf" "a: x\xc2\x85y\n", "a: \"\\0\\x01\"\n"}) {
    SCOPED_TRACE(allowed);
    auto doc = Document::parse(allowed);
    EXPECT_TRUE(doc.has_value()) << doc.error().message();
    EXPECT_FALSE(readTree(allowed).error.has_value());
  }
}

// Found by fuzzing: inside an explicit key, a tab between a value indicator
// and a block indicator made libfyaml free a key twice and crash. YAML does
// not allow that tab; such texts are refused before libfyaml reads them.
TEST(YamlDocumentTest, TabBeforeABlockIndicatorInsideAnExplicitKeyIsRefused) {
  struct Row {
    const char* name;
    std::string text;
    const char* error;  // nullptr: read
  };
  // The column names the tab itself: in "? N:\t?" the question mark is column 1, N is 3, the colon
  // 4 and the tab 5. In the second row a space comes before the tab, which moves it to 6. The rows
  // without an error each lack one part of the refused pattern: the block indicator, the tab, the
  // explicit key, or a tab outside quotes. They guard against a check that refuses too much.
  const Row rows[] = {
      {"fuzz reproducer", "? N:\t?", "yaml: line 1 column 5: cannot use tab for indentation of block entry"},
      {"a sequence entry on a later line", "a: 1\n? b\n: c\n? d: \t- e\n",
       "yaml: line 4 column 6: cannot use tab for indentation of block entry"},
      {"after CR LF breaks", "x: 1\r\n? N:\t|\r\n", "yaml: line 2 column 5: cannot use tab for indentation of block entry"},
      {"a tab before a plain scalar", "? a\n:\tx\n", nullptr},
      {"a space before the indicator", "? a\n: |\n  text\n", nullptr},
      {"no explicit key", "a:\t|\n  text\n", nullptr},
      {"a tab inside quotes", "a: 'x:\t|'\n", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto doc = Document::parse(row.text);
    TreeResult tree = readTree(row.text);
    // Rows without an error must be read by both readers; the checks below would fail on them,
    // hence the continue.
    if (row.error == nullptr) {
      EXPECT_TRUE(doc.has_value()) << doc.error().message();
      EXPECT_FALSE(tree.error.has_value()) << tree.error->message();
      continue;
    }
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().message(), row.error);
    ASSERT_TRUE(tree.error.has_value());
    EXPECT_EQ(tree.error->message(), row.error);
  }
}

// What looks like a comment inside a scalar is text.
TEST(YamlDocumentTest, CommentLikeLinesInsideScalarsStay) {
  // The block keeps its line breaks, so the # line stays a line of its own. In the quoted value
  // the break folds to a space, which gives "y # in quotes". The real comment at the end makes the
  // parser deal with trailing comments while both lookalikes are present.
  auto doc = Document::parse("a: |\n  x\n  # in the block\nb: 'y\n  # in quotes'\n# after\n");
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  EXPECT_EQ(doc->root().get("a").text(), "x\n# in the block\n");
  EXPECT_EQ(doc->root().get("b").text(), "y # in quotes");
  // Here the block ends the text, so its last line stands just where a trailing comment would and
  // could be taken for one.
  auto last = Document::parse("a: |\n  x\n  # in the block\n");
  ASSERT_TRUE(last.has_value()) << last.error().message();
  EXPECT_EQ(last->root().get("a").text(), "x\n# in the block\n");
}

// set and append return the node they added, which serves as the handle for filling it: list takes
// items after it is already part of root, and item takes keys after it is part of list.
TEST(YamlDocumentTest, BuildsNestedCollectionsInBlockLayout) {
  auto doc = Document::create();
  ASSERT_TRUE(doc.has_value());
  auto root = doc->setRoot(mapping());
  ASSERT_TRUE(root.has_value());
  ASSERT_TRUE(root->set("name", scalar("home")).has_value());
  auto list = root->set("list", sequence());
  ASSERT_TRUE(list.has_value());
  ASSERT_TRUE(list->append(scalar("a")).has_value());
  auto item = list->append(mapping());
  ASSERT_TRUE(item.has_value());
  ASSERT_TRUE(item->set("x", scalar("1")).has_value());
  ASSERT_TRUE(item->set("empty", sequence()).has_value());
  ASSERT_TRUE(root->set("none", sequence()).has_value());
  auto out = doc->emit();
  ASSERT_TRUE(out.has_value());
  // A list under a key is written with its dashes at the key's column, and a mapping in a list
  // starts on the dash line. The text "1" gets quotes so that it reads back as a string, and empty
  // lists appear as [].
  EXPECT_EQ(*out, "name: home\nlist:\n- a\n- x: \"1\"\n  empty: []\nnone: []\n");
}

// A replaced key keeps its position, a new one goes to the end: a stays at index 0 and c lands at
// 2. The root handle taken before the edits stays usable after them. A missing key gives a node
// that tests false and not an error.
TEST(YamlDocumentTest, SetReplacesInPlaceAndAppendsNewKeys) {
  auto doc = Document::parse("a: 1\nb: 2\n");
  ASSERT_TRUE(doc.has_value());
  Node root = doc->root();
  ASSERT_TRUE(root.set("a", scalar("one")).has_value());
  ASSERT_TRUE(root.set("c", scalar("three")).has_value());
  ASSERT_EQ(root.size(), 3u);
  auto pairs = root.pairs();
  EXPECT_EQ(pairs[0].first.text(), "a");
  EXPECT_EQ(pairs[0].second.text(), "one");
  EXPECT_EQ(pairs[2].first.text(), "c");
  EXPECT_FALSE(root.get("missing"));
}

// The root is a sequence, so set has no mapping to work on, and its first item is a scalar, so
// append has no sequence. Both must report an error through the Result.
TEST(YamlDocumentTest, WrongKindIsAnError) {
  auto doc = Document::parse("- a\n");
  ASSERT_TRUE(doc.has_value());
  EXPECT_FALSE(doc->root().set("k", scalar("v")).has_value());
  EXPECT_FALSE(doc->root().items()[0].append(scalar("v")).has_value());
}

// The diagnostics tool's use: parse a file, blank out secrets, write it back
// with everything else as it was.
TEST(YamlDocumentTest, EditingKeepsStylesAndComments) {
  // The input already has the layout the writer produces, such as dashes at the column of
  // "tokens". That is what lets the unedited document be compared with it byte for byte.
  const std::string input =
      "pki:\n"
      "  key: |\n"
      "    -----BEGIN KEY-----\n"
      "    c2VjcmV0\n"
      "  ca: 'quoted' # the authority\n"
      "tokens:\n"
      "- \"t1\"\n"
      "- plain\n";
  auto doc = Document::parse(input);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  // Emitting once before the edits gives a baseline: a difference found after them then comes from
  // the replacements and not from reading and writing. It also shows that emit leaves the document
  // usable.
  auto same = doc->emit();
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(*same, input);

  Node key = doc->root().get("pki").get("key");
  EXPECT_EQ(key.style(), ScalarStyle::kLiteral);
  EXPECT_EQ(key.text(), "-----BEGIN KEY-----\nc2VjcmV0\n");
  // The new scalar asks for no style, so the old one is not carried over: the literal block
  // becomes a plain word on the key's line, and the quoted token loses its quotes. The neighbours
  // keep their own style and comment.
  ASSERT_TRUE(key.replaceWith(scalar("REDACTED")).has_value());
  Node first_token = doc->root().get("tokens").items()[0];
  ASSERT_TRUE(first_token.replaceWith(scalar("REDACTED")).has_value());
  auto out = doc->emit();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out,
            "pki:\n"
            "  key: REDACTED\n"
      "  ca: 'quoted' # the authority\n"
      "tokens:\n"
            "- REDACTED\n"
            "- plain\n");
}

TEST(YamlDocumentTest, ReplacingTheRoot) {
  auto doc = Document::parse("a: 1\n");
  ASSERT_TRUE(doc.has_value());
  // The root is fetched again for the next check, which shows that the document itself now holds
  // the new node.
  ASSERT_TRUE(doc->root().replaceWith(sequence()).has_value());
  EXPECT_TRUE(doc->root().isSequence());
  EXPECT_EQ(doc->emit().value_or("?"), "[]\n");
}

TEST(YamlDocumentTest, ParseErrorsNameLineAndColumn) {
  struct Row {
    const char* name;
    std::string text;
    std::string prefix;
  };
  const Row rows[] = {
      {"unterminated quote", "ok: 1\nbad: 'x\n", "yaml: line 2 column "},
      {"nested mapping on one line", "a: b: c\n", "yaml: line 1 column "},
      {"duplicate key", "a: 1\na: 2\n", "yaml: line 2 column "},
      {"duplicate key among comments", "# c\na: 1\na: 2 # d\n# e\n", "yaml: line 3 column "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto doc = Document::parse(row.text);
    ASSERT_FALSE(doc.has_value());
    EXPECT_THAT(doc.error().message(), StartsWith(row.prefix));
    TreeResult tree = readTree(row.text);
    ASSERT_TRUE(tree.error.has_value());
    EXPECT_THAT(tree.error->message(), StartsWith(row.prefix));
  }
}

// Empty text is a success without a root, so callers have to test the root as well as the Result
// before they use the document.
TEST(YamlDocumentTest, EmptyTextHasNoRoot) {
  auto doc = Document::parse("");
  ASSERT_TRUE(doc.has_value());
  EXPECT_FALSE(doc->root());
  EXPECT_EQ(doc->emit().value_or("?"), "");
}

// libfyaml refuses two empty keys without an error; such a text reads as
// no document, with comments (found by fuzzing: they leaked) or without.
TEST(YamlDocumentTest, TextTheLibraryRefusesSilentlyHasNoRoot) {
  for (const char* text : {": \n: x\n", "# c\n: \n: x\n", "#:\n:  \n:  ic \nc:\n  ni\ni:\n:  \n:  ic \nc:\n "}) {
    SCOPED_TRACE(text);
    auto doc = Document::parse(text);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    EXPECT_FALSE(doc->root());
  }
}

TEST(YamlTreeTest, ReadsScalarsCollectionsAndPositions) {
  TreeResult tree = readTree("name: home\nmacs:\n  - aa:bb\n  - \"CC\"\nnested: {x: ~}\nblank:\n");
  ASSERT_FALSE(tree.error.has_value());
  const Value& root = tree.value;
  ASSERT_EQ(root.kind, NodeKind::kMapping);
  ASSERT_EQ(root.entries.size(), 4u);
  EXPECT_EQ(root.entries[0].first, "name");
  const Value* macs = root.find("macs");
  ASSERT_NE(macs, nullptr);
  ASSERT_EQ(macs->kind, NodeKind::kSequence);
  ASSERT_EQ(macs->items.size(), 2u);
  EXPECT_EQ(macs->items[0].text, "aa:bb");
  EXPECT_EQ(macs->items[0].line, 3);
  EXPECT_EQ(macs->items[0].column, 5);
  EXPECT_EQ(macs->items[1].text, "CC");
  EXPECT_EQ(macs->items[1].style, ScalarStyle::kDoubleQuoted);
  EXPECT_TRUE(root.find("nested")->find("x")->isNull());
  EXPECT_TRUE(root.find("blank")->isNull());
  EXPECT_FALSE(macs->items[1].isNull());
}

// For readTree, no content is the null value and not an error, also when a document marker is
// present.
TEST(YamlTreeTest, EmptyAndCommentOnlyTextsAreNull) {
  for (const char* text : {"", "# only a comment\n", "---\n"}) {
    SCOPED_TRACE(text);
    TreeResult tree = readTree(text);
    ASSERT_FALSE(tree.error.has_value());
    EXPECT_TRUE(tree.value.isNull());
  }
}

// The quote opened at d does not close before the text ends, so neither d nor e becomes an entry.
// The mapping b is still open at that point, yet c, read before the error, must be reachable
// through it.
TEST(YamlTreeTest, KeepsWhatWasReadBeforeASyntaxError) {
  TreeResult tree = readTree("a: 1\nb:\n  c: 2\n  d: 'open\ne: 5\n");
  ASSERT_TRUE(tree.error.has_value());
  const Value& root = tree.value;
  ASSERT_EQ(root.kind, NodeKind::kMapping);
  ASSERT_NE(root.find("a"), nullptr);
  EXPECT_EQ(root.find("a")->text, "1");
  const Value* b = root.find("b");
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b->find("c"), nullptr);
  EXPECT_EQ(b->find("c")->text, "2");
  EXPECT_EQ(b->find("d"), nullptr);
  EXPECT_EQ(root.find("e"), nullptr);
}

// Reading stops at the second a, so the first value stands, b before it is kept and c after it is
// missing.
TEST(YamlTreeTest, DuplicateKeyStopsReadingButKeepsEarlierEntries) {
  TreeResult tree = readTree("a: 1\nb: 2\na: 3\nc: 4\n");
  ASSERT_TRUE(tree.error.has_value());
  EXPECT_THAT(tree.error->message(), HasSubstr("duplicate key \"a\""));
  EXPECT_EQ(tree.value.find("a")->text, "1");
  EXPECT_EQ(tree.value.find("b")->text, "2");
  EXPECT_EQ(tree.value.find("c"), nullptr);
}

// An alias appears in the tree as its full content, nested list included, so code that walks the
// tree needs no lookup of anchors.
TEST(YamlTreeTest, AliasesAreCopiesOfTheirAnchor) {
  TreeResult tree = readTree("base: &b {x: 1, l: [p]}\nuse: *b\nname: &n text\nagain: *n\n");
  ASSERT_FALSE(tree.error.has_value()) << tree.error->message();
  const Value* use = tree.value.find("use");
  ASSERT_NE(use, nullptr);
  EXPECT_EQ(use->find("x")->text, "1");
  EXPECT_EQ(use->find("l")->items.at(0).text, "p");
  EXPECT_EQ(tree.value.find("again")->text, "text");
}

TEST(YamlTreeTest, TreeErrors) {
  struct Row {
    const char* name;
    std::string text;
    std::string message;
  };
  // The level a holds 10 items, and each level from b to k lists the one before it 10 times: b
  // expands to 100 and k to 10 to the power of 11, from about 500 bytes of text. The reader has to
  // stop by counting while it expands, since building the whole tree would exhaust memory.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'k'; ++level) {
    std::string prev(1, static_cast<char>(level - 1));
    bomb += std::string(1, level) + ": &" + std::string(1, level) + " [*" + prev;
    // Nine more after the one written above make ten aliases per level.
    for (int i = 0; i < 9; ++i) bomb += ", *" + prev;
    bomb += "]\n";
  }
  const Row rows[] = {
      {"unknown alias", "a: *nope\n", "unknown alias \"nope\""},
      {"collection as key", "? [a, b]\n: v\n", "mapping key is not a scalar"},
      {"alias expansion bomb", bomb, "aliases expand beyond the size limit"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TreeResult tree = readTree(row.text);
    ASSERT_TRUE(tree.error.has_value());
    EXPECT_THAT(tree.error->message(), StartsWith("yaml: line "));
    EXPECT_THAT(tree.error->message(), HasSubstr(row.message));
  }
}

// The second document is broken on purpose. Success here shows that readTree does not read that
// far; Document::parse refuses the same text.
TEST(YamlTreeTest, OnlyTheFirstDocumentIsRead) {
  TreeResult tree = readTree("a: 1\n---\nb: [\n");
  ASSERT_FALSE(tree.error.has_value());
  EXPECT_EQ(tree.value.find("a")->text, "1");
  EXPECT_EQ(tree.value.find("b"), nullptr);
}

// With or without comments (read in one pass or two).
TEST(YamlDocumentTest, TheFirstDocumentOfATextWithoutErrors) {
  for (const char* text : {"a: 1\n---\nb: 2\n", "a: 1 # c\n---\nb: 2\n# d\n"}) {
    SCOPED_TRACE(text);
    auto doc = Document::parse(text);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    EXPECT_EQ(doc->root().get("a").text(), "1");
    // Keys of the second document must not appear in the first.
    EXPECT_FALSE(doc->root().get("b"));
  }
  // The last was found by fuzzing: the error after its first document went
  // unseen, and the library leaked its input.
  for (const char* text :
       {"a: 1\n---\nb: [\n", "a: 1 # c\n---\nb: [\n", "x\n...\n]\n", "x\n# c\npki: 1\n",
        "# nebula\npBEGIN NEBULA CERTIFICATE-----\n # nebula\npki:\n  ca: |\n"
        "    -----BEGIN NEBULA CERTIFICAT    NEBULA CERTIFICAT   abE-c"}) {
    // The first document is complete in these texts, and the error comes later, such as an open
    // bracket after the marker or a stray one after the document end. The whole parse must still
    // fail and give a position.
    SCOPED_TRACE(text);
    auto doc = Document::parse(text);
    ASSERT_FALSE(doc.has_value());
    EXPECT_THAT(doc.error().message(), StartsWith("yaml: line "));
  }
}
}  // namespace
}  // namespace common::yaml
