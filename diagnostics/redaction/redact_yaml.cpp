#include "diagnostics/redaction/redact_yaml.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>

namespace diag::redaction {

namespace {

using common::yaml::Document;
using common::yaml::Node;
using common::yaml::ScalarStyle;

const RE2& embeddedPKIHint() {
  static const RE2 hint(R"((?m)^[ \t]*(?i:pki)[ \t]*:)");
  return hint;
}

bool isPKIKey(const Node& key) {
  if (!key.isScalar()) return false;
  std::string_view text = key.text();
  return text.size() == 3 && std::equal(text.begin(), text.end(), "pki", [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// Real configurations embed one or two levels deep. A scalar whose text
// folds a little shorter at each reading (blank lines in a plain scalar)
// would otherwise be read again once per line: quadratic work and a stack
// as deep as the text is long.
constexpr int kMaxEmbeddingDepth = 8;

common::Status redactTree(Node node, int depth);

std::optional<std::string> redactEmbedded(std::string_view text, int depth);

common::Result<std::string> redactDocumentText(std::string_view input, int depth) {
  auto doc = Document::parse(input);
  if (!doc) return std::unexpected(doc.error());
  // A text that reads as one scalar holding that same text would be read
  // as embedded YAML again and again; it has no pki key to redact.
  Node root = doc->root();
  if (root.isScalar() && root.text() == input) return doc->emit();
  if (auto redacted = redactTree(root, depth); !redacted) return std::unexpected(redacted.error());
  return doc->emit();
}

common::Status redactTree(Node node, int depth) {
  if (!node) return common::ok();
  if (node.isSequence()) {
    for (const Node& item : node.items()) {
      if (auto done = redactTree(item, depth); !done) return done;
    }
    return common::ok();
  }
  if (node.isMapping()) {
    for (auto& [key, value] : node.pairs()) {
      if (isPKIKey(key)) {
        auto replaced = value.replaceWith(common::yaml::scalar(kRedactedMarker, ScalarStyle::kPlain));
        if (!replaced) return std::unexpected(replaced.error());
        continue;
      }
      if (auto done = redactTree(value, depth); !done) return done;
    }
    return common::ok();
  }
  // Aliases read as scalars without a style; they stay as they are.
  if (node.style() == ScalarStyle::kAny) return common::ok();
  if (auto replacement = redactEmbedded(node.text(), depth + 1)) {
    auto replaced = node.replaceWith(common::yaml::scalar(*replacement, node.style()));
    if (!replaced) return std::unexpected(replaced.error());
  }
  return common::ok();
}

std::optional<std::string> redactEmbedded(std::string_view text, int depth) {
  if (!RE2::PartialMatch(text, embeddedPKIHint())) return std::nullopt;
  // Too deep to read, yet it names a pki key: none of it is kept.
  if (depth > kMaxEmbeddingDepth) return std::string(kRedactedMarker);
  auto out = redactDocumentText(text, depth);
  if (!out) return std::nullopt;
  return *out;
}

}  // namespace

common::Result<std::string> RedactYAML(std::string_view input) {
  if (std::all_of(input.begin(), input.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); })) {
    return std::string(input);
  }
  auto out = redactDocumentText(input, 0);
  if (!out) return std::unexpected(out.error().wrap("redact yaml"));
  return out;
}

common::Status redactPKI(Node node) { return redactTree(node, 0); }

std::optional<std::string> redactEmbeddedYAML(std::string_view text) { return redactEmbedded(text, 1); }

}  // namespace diag::redaction
