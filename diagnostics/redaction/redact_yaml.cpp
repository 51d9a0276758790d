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

common::Result<std::string> redactDocumentText(std::string_view input) {
  auto doc = Document::parse(input);
  if (!doc) return std::unexpected(doc.error());
  // A text that reads as one scalar holding that same text would be read
  // as embedded YAML again and again; it has no pki key to redact.
  Node root = doc->root();
  if (root.isScalar() && root.text() == input) return doc->emit();
  if (auto redacted = redactPKI(root); !redacted) return std::unexpected(redacted.error());
  return doc->emit();
}

}  // namespace

common::Result<std::string> RedactYAML(std::string_view input) {
  if (std::all_of(input.begin(), input.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); })) {
    return std::string(input);
  }
  auto out = redactDocumentText(input);
  if (!out) return std::unexpected(out.error().wrap("redact yaml"));
  return out;
}

common::Status redactPKI(Node node) {
  if (!node) return common::ok();
  if (node.isSequence()) {
    for (const Node& item : node.items()) {
      if (auto done = redactPKI(item); !done) return done;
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
      if (auto done = redactPKI(value); !done) return done;
    }
    return common::ok();
  }
  // Aliases read as scalars without a style; they stay as they are.
  if (node.style() == ScalarStyle::kAny) return common::ok();
  if (auto replacement = redactEmbeddedYAML(node.text())) {
    auto replaced = node.replaceWith(common::yaml::scalar(*replacement, node.style()));
    if (!replaced) return std::unexpected(replaced.error());
  }
  return common::ok();
}

std::optional<std::string> redactEmbeddedYAML(std::string_view text) {
  if (!RE2::PartialMatch(text, embeddedPKIHint())) return std::nullopt;
  auto out = redactDocumentText(text);
  if (!out) return std::nullopt;
  return *out;
}

}  // namespace diag::redaction
