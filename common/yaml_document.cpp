#include "common/yaml.h"

#include <libfyaml.h>

#include <cstdlib>
#include <cstring>

#include "common/format.h"
#include "common/yaml_document_source.h"
#include "common/yaml_guards.h"
#include "common/yaml_libfyaml.h"
#include "common/yaml_scalar_source.h"
#include "common/yaml_text.h"

namespace common::yaml {

namespace {

Result<fy_node*> createNode(fy_document* doc, const NewNode& spec) {
  fy_node* node = nullptr;
  switch (spec.kind) {
    case NodeKind::kMapping:
      node = fy_node_create_mapping(doc);
      break;
    case NodeKind::kSequence:
      node = fy_node_create_sequence(doc);
      break;
    case NodeKind::kScalar: {
      if (!isValidUtf8(spec.text)) return fail(std::string(kNotUtf8), ErrorKind::kInvalid);
      std::string source = scalarSource(spec.text, spec.style);
      // The document owns the buffer from here on, failed or not: its
      // nodes point into it.
      char* buffer = static_cast<char*>(std::malloc(source.size() + 1));
      if (buffer == nullptr) return fail("yaml: out of memory");
      std::memcpy(buffer, source.data(), source.size());
      buffer[source.size()] = '\0';
      node = fy_node_build_from_malloc_string(doc, buffer, source.size());
      break;
    }
  }
  if (node == nullptr) return fail("yaml: cannot create node");
  return node;
}

// Frees a node that could not be attached; attached nodes belong to the document.
Result<Node> attached(int rc, fy_node* node, Result<Node> handle, std::string_view what) {
  if (rc != 0) {
    fy_node_free(node);
    return fail(sprintf("yaml: cannot %s", what));
  }
  return handle;
}

// The text as a libfyaml document, or nullptr; the diagnostics collect the
// errors. The library owns the buffer from here on, failed or not: the
// document's nodes point into it.
Result<fy_document*> build(std::string_view text, bool keep_comments, const Diagnostics& diagnostics) {
  fy_parse_cfg cfg = diagnostics.parseConfig();
  if (keep_comments) cfg.flags = static_cast<fy_parse_cfg_flags>(cfg.flags | FYPCF_PARSE_COMMENTS);
  char* buffer = static_cast<char*>(std::malloc(text.size() + 1));
  if (buffer == nullptr) return fail("yaml: out of memory");
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return fy_document_build_from_malloc_string(&cfg, buffer, text.size());
}

}  // namespace

std::string_view kindName(NodeKind kind) {
  switch (kind) {
    case NodeKind::kSequence: return "sequence";
    case NodeKind::kMapping: return "mapping";
    default: return "scalar";
  }
}

NodeKind Node::kind() const {
  switch (fy_node_get_type(node_)) {
    case FYNT_SEQUENCE: return NodeKind::kSequence;
    case FYNT_MAPPING: return NodeKind::kMapping;
    default: return NodeKind::kScalar;
  }
}

std::string_view Node::text() const {
  if (!isScalar()) return {};
  size_t len = 0;
  const char* text = fy_node_get_scalar(node_, &len);
  return text == nullptr ? std::string_view() : std::string_view(text, len);
}

ScalarStyle Node::style() const { return isScalar() ? styleOf(fy_node_get_style(node_)) : ScalarStyle::kAny; }

bool Node::isNull() const { return isScalar() && style() == ScalarStyle::kPlain && isNullText(text()); }

std::size_t Node::size() const {
  if (isSequence()) return static_cast<std::size_t>(fy_node_sequence_item_count(node_));
  if (isMapping()) return static_cast<std::size_t>(fy_node_mapping_item_count(node_));
  return 0;
}

std::vector<Node> Node::items() const {
  std::vector<Node> out;
  if (!isSequence()) return out;
  void* iter = nullptr;
  while (fy_node* item = fy_node_sequence_iterate(node_, &iter)) out.push_back(Node(doc_, item));
  return out;
}

std::vector<std::pair<Node, Node>> Node::pairs() const {
  std::vector<std::pair<Node, Node>> out;
  if (!isMapping()) return out;
  void* iter = nullptr;
  while (fy_node_pair* pair = fy_node_mapping_iterate(node_, &iter)) {
    out.emplace_back(Node(doc_, fy_node_pair_key(pair)), Node(doc_, fy_node_pair_value(pair)));
  }
  return out;
}

Node Node::get(std::string_view key) const {
  if (!isMapping()) return {};
  void* iter = nullptr;
  while (fy_node_pair* pair = fy_node_mapping_iterate(node_, &iter)) {
    Node k(doc_, fy_node_pair_key(pair));
    if (k.isScalar() && k.text() == key) return Node(doc_, fy_node_pair_value(pair));
  }
  return {};
}

Result<Node> Node::append(const NewNode& item) {
  if (!isSequence()) return fail("yaml: append to a node that is not a sequence", ErrorKind::kInvalid);
  auto node = createNode(doc_, item);
  if (!node) return std::unexpected(node.error());
  return attached(fy_node_sequence_append(node_, *node), *node, Node(doc_, *node), "append to sequence");
}

Result<Node> Node::set(std::string_view key, const NewNode& value) {
  if (!isMapping()) return fail("yaml: set a key on a node that is not a mapping", ErrorKind::kInvalid);
  auto node = createNode(doc_, value);
  if (!node) return std::unexpected(node.error());
  void* iter = nullptr;
  while (fy_node_pair* pair = fy_node_mapping_iterate(node_, &iter)) {
    Node k(doc_, fy_node_pair_key(pair));
    if (k.isScalar() && k.text() == key) {
      return attached(fy_node_pair_set_value(pair, *node), *node, Node(doc_, *node), "set mapping value");
    }
  }
  auto key_node = createNode(doc_, scalar(key));
  if (!key_node) {
    fy_node_free(*node);
    return std::unexpected(key_node.error());
  }
  if (fy_node_mapping_append(node_, *key_node, *node) != 0) {
    fy_node_free(*key_node);
    fy_node_free(*node);
    return fail("yaml: cannot add mapping pair");
  }
  return Node(doc_, *node);
}

Result<Node> Node::replaceWith(const NewNode& replacement) {
  if (node_ == nullptr) return fail("yaml: replace of no node", ErrorKind::kInvalid);
  fy_node* parent = fy_node_get_parent(node_);
  if (parent == nullptr) {
    if (fy_document_root(doc_) != node_) return fail("yaml: replace of a detached node", ErrorKind::kInvalid);
    auto node = createNode(doc_, replacement);
    if (!node) return std::unexpected(node.error());
    return attached(fy_document_set_root(doc_, *node), *node, Node(doc_, *node), "set document root");
  }
  auto node = createNode(doc_, replacement);
  if (!node) return std::unexpected(node.error());
  if (fy_node_get_type(parent) == FYNT_SEQUENCE) {
    if (fy_node_sequence_insert_before(parent, node_, *node) != 0) {
      fy_node_free(*node);
      return fail("yaml: cannot insert into sequence");
    }
    fy_node_free(fy_node_sequence_remove(parent, node_));
    return Node(doc_, *node);
  }
  void* iter = nullptr;
  while (fy_node_pair* pair = fy_node_mapping_iterate(parent, &iter)) {
    if (fy_node_pair_value(pair) == node_) {
      return attached(fy_node_pair_set_value(pair, *node), *node, Node(doc_, *node), "set mapping value");
    }
  }
  fy_node_free(*node);
  return fail("yaml: only sequence items, mapping values and roots can be replaced", ErrorKind::kInvalid);
}

Result<Document> Document::create() {
  fy_parse_cfg cfg{};
  cfg.flags = FYPCF_QUIET;
  fy_document* doc = fy_document_create(&cfg);
  if (doc == nullptr) return fail("yaml: cannot create document");
  return Document(doc);
}

Result<Document> Document::parse(std::string_view text) {
  std::string line_feeds;
  text = withLineFeeds(text, line_feeds);
  if (auto refused = unreadable(text)) return std::unexpected(*refused);
  // A text without comments and escaped quotes is read in one pass.
  std::string prepared;
  if (text.find('#') != std::string_view::npos || text.find("''") != std::string_view::npos) {
    auto source = documentSource(text);
    if (!source) return std::unexpected(source.error());
    if (!*source) return create();
    prepared = std::move(**source);
    text = prepared;
    // libfyaml also leaks the comments of a text it then fails to build (on
    // a duplicate key, which the events do not show), so such a failure is
    // found without comments first. A refusal without an error reads as no
    // document, as in the one-pass reading.
    if (text.find('#') != std::string_view::npos) {
      Diagnostics diagnostics;
      auto checked = build(text, false, diagnostics);
      if (!checked) return std::unexpected(checked.error());
      Document discarded(*checked);
      if (diagnostics.hasErrors()) return fail(diagnostics.firstError());
      if (discarded.doc_ == nullptr) return create();
    }
  }
  Diagnostics diagnostics;
  auto built = build(text, true, diagnostics);
  if (!built) return std::unexpected(built.error());
  Document doc(*built);
  // The library reads the later documents too; an error there counts.
  if (diagnostics.hasErrors()) return fail(diagnostics.firstError());
  // A text without any document (empty, or only blanks) has no root, nor
  // has one that libfyaml refuses without an error (two empty keys).
  if (doc.doc_ == nullptr) return create();
  return doc;
}

Document::Document(Document&& other) noexcept : doc_(std::exchange(other.doc_, nullptr)) {}

Document& Document::operator=(Document&& other) noexcept {
  if (this != &other) {
    if (doc_ != nullptr) fy_document_destroy(doc_);
    doc_ = std::exchange(other.doc_, nullptr);
  }
  return *this;
}

Document::~Document() {
  if (doc_ != nullptr) fy_document_destroy(doc_);
}

Node Document::root() const {
  fy_node* root = doc_ != nullptr ? fy_document_root(doc_) : nullptr;
  return root != nullptr ? Node(doc_, root) : Node();
}

Result<Node> Document::setRoot(const NewNode& root) {
  auto node = createNode(doc_, root);
  if (!node) return std::unexpected(node.error());
  return attached(fy_document_set_root(doc_, *node), *node, Node(doc_, *node), "set document root");
}

Result<std::string> Document::emit() const {
  if (fy_document_root(doc_) == nullptr) return std::string();
  auto flags = static_cast<fy_emitter_cfg_flags>(FYECF_MODE_ORIGINAL | FYECF_INDENT_2 | FYECF_WIDTH_INF |
                                                 FYECF_OUTPUT_COMMENTS);
  char* text = fy_emit_document_to_string(doc_, flags);
  if (text == nullptr) return fail("yaml: cannot emit document");
  std::string out(text);
  std::free(text);
  return out;
}

}  // namespace common::yaml
