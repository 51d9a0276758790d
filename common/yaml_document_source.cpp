#include "common/yaml_document_source.h"

#include <libfyaml.h>

#include <algorithm>
#include <vector>

#include "common/yaml_guards.h"
#include "common/yaml_libfyaml.h"
#include "common/yaml_text.h"

namespace common::yaml {

namespace {

// The same scalar in double quotes, line for line: the two styles fold
// lines alike, so only the escapes change.
std::string doubleQuotedFromSingle(std::string_view quoted) {
  std::string out = "\"";
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    char c = quoted[i];
    if (c == '\'') {
      ++i;
    } else if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  out += '"';
  return out;
}

// A blank, a line break or the end after an indicator; libfyaml takes a NUL
// for the end of the text.
bool isSeparated(std::string_view text, std::size_t pos) {
  return pos >= text.size() || isBlank(text[pos]) || isBreak(text[pos]) || text[pos] == '\0';
}

bool isDocumentEndMarker(std::string_view text, std::size_t pos) {
  if (pos != 0 && !isBreak(text[pos - 1])) return false;
  return text.compare(pos, 3, "...") == 0 && isSeparated(text, pos + 3);
}

// The ":", "-" or "?" before a node left empty.
bool isEmptyNodeIndicator(std::string_view text, std::size_t pos) {
  return (text[pos] == ':' || text[pos] == '-' || text[pos] == '?') && isSeparated(text, pos + 1);
}

// A comment ends at a line break or at the end of the text.
constexpr std::string_view kCommentEnds("\r\n\0", 3);

// Where a comment starts in a line, or npos.
std::size_t commentStart(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && (i == 0 || isBlank(line[i - 1]))) return i;
  }
  return std::string_view::npos;
}

// Whether only blanks stand between a scalar and a comment on its line,
// with at most the ":" of a key left without a value. libfyaml keeps only
// such a comment with the scalar; one after an empty node, a tag, an anchor
// or a flow collection's end it never writes back, and leaks when no later
// scalar takes it.
bool besideScalar(std::string_view between) {
  std::size_t indicator = between.find_first_not_of(" \t");
  if (indicator == std::string_view::npos) return true;
  return between[indicator] == ':' && between.find_first_not_of(" \t", indicator + 1) == std::string_view::npos;
}

// Appends what follows a document's last scalar without its comments, since
// libfyaml leaks a comment that no later scalar takes (and never writes it
// back). A line that holds only a comment goes whole, so no empty line
// reaches a block scalar before it. The comment beside the scalar, on the
// first line, stays when `keep_first` is set.
void appendWithoutComments(std::string& out, std::string_view source, bool starts_line, bool keep_first) {
  for (std::size_t pos = 0; pos < source.size();) {
    bool first = pos == 0;
    std::size_t eol = std::min(source.find_first_of("\r\n", pos), source.size());
    std::size_t next = eol < source.size() ? afterBreak(source, eol) : eol;
    std::string_view line = source.substr(pos, eol - pos);
    std::size_t hash = commentStart(line);
    if (hash == std::string_view::npos || (first && keep_first && besideScalar(line.substr(0, hash)))) {
      out.append(source.substr(pos, next - pos));
    } else if ((!first || starts_line) && line.find_first_not_of(" \t") == hash) {
      // The whole line goes.
    } else {
      out.append(line.substr(0, hash));
      out.append(source.substr(eol, next - eol));
    }
    pos = next;
  }
}

struct DocumentTail {
  std::size_t end = 0;
  bool end_marker = false;
};

// Where the first document's source can stop, given where its last node
// ends: past the indicators of nodes left empty and past the comment beside
// the last node when it stays there. Also whether a "..." ends the document.
DocumentTail documentTail(std::string_view text, std::size_t from, bool keep_right_comment) {
  DocumentTail tail{from, false};
  bool first_line = true;
  for (std::size_t pos = from; pos < text.size();) {
    char c = text[pos];
    if (c == '#') {
      std::size_t end = std::min(text.find_first_of(kCommentEnds, pos), text.size());
      if (first_line && keep_right_comment) tail.end = end;
      pos = end;
    } else if (isBlank(c)) {
      ++pos;
    } else if (isBreak(c)) {
      first_line = false;
      ++pos;
    } else if (isEmptyNodeIndicator(text, pos)) {
      tail.end = ++pos;
    } else {
      tail.end_marker = isDocumentEndMarker(text, pos);
      break;
    }
  }
  return tail;
}

}  // namespace

Result<std::optional<std::string>> documentSource(std::string_view text) {
  Diagnostics diagnostics;
  fy_parse_cfg cfg = diagnostics.parseConfig();
  fy_parser* parser = fy_parser_create(&cfg);
  if (parser == nullptr) return fail("yaml: cannot create parser");
  struct Rewrite {
    std::size_t begin;
    std::size_t end;
    std::string with;
  };
  std::vector<Rewrite> rewrites;
  std::vector<bool> flow_collections;
  bool document = false;
  bool document_ended = false;
  std::size_t content_end = 0;
  bool right_comment_stays = false;
  std::size_t scalar_end = 0;
  bool scalar_keeps_comment = false;
  auto reach = [&](const fy_mark* mark, std::size_t past, bool comment_stays) {
    if (mark != nullptr && mark->input_pos + past > content_end) {
      content_end = mark->input_pos + past;
      right_comment_stays = comment_stays;
    }
  };
  auto reachToken = [&](fy_token* token) {
    if (token != nullptr) reach(fy_token_end_mark(token), 0, false);
  };
  std::optional<Error> error;
  if (fy_parser_set_string(parser, text.data(), text.size()) != 0) error = Error("yaml: cannot read input");
  while (!error) {
    fy_event* event = fy_parser_parse(parser);
    if (event == nullptr) {
      if (fy_parser_get_stream_error(parser)) error = diagnostics.firstError();
      break;
    }
    // The later documents are read only for their errors.
    switch (document_ended ? FYET_NONE : event->type) {
      case FYET_DOCUMENT_START:
        document = true;
        reach(fy_event_end_mark(event), 0, false);
        break;
      case FYET_SCALAR: {
        reachToken(event->scalar.anchor);
        reachToken(event->scalar.tag);
        fy_token* token = event->scalar.value;
        if (token == nullptr) break;
        fy_scalar_style style = fy_token_scalar_style(token);
        // A quoted scalar's token ends before the closing quote.
        bool quoted = style == FYSS_SINGLE_QUOTED || style == FYSS_DOUBLE_QUOTED;
        bool block = style == FYSS_LITERAL || style == FYSS_FOLDED;
        reach(fy_token_end_mark(token), quoted ? 1 : 0, !block);
        if (const fy_mark* end = fy_token_end_mark(token)) {
          scalar_end = end->input_pos + (quoted ? 1 : 0);
          scalar_keeps_comment = !block;
        }
        if (auto source = misreadSource(token, text)) {
          std::size_t begin = fy_token_start_mark(token)->input_pos - 1;
          rewrites.push_back({begin, begin + source->size() + 2, doubleQuotedFromSingle(*source)});
        }
        break;
      }
      case FYET_ALIAS:
        if (event->alias.anchor != nullptr) reach(fy_token_end_mark(event->alias.anchor), 0, true);
        break;
      case FYET_MAPPING_START:
        reachToken(event->mapping_start.anchor);
        reachToken(event->mapping_start.tag);
        flow_collections.push_back(fy_event_get_node_style(event) == FYNS_FLOW);
        reach(fy_event_end_mark(event), 0, false);
        break;
      case FYET_SEQUENCE_START:
        reachToken(event->sequence_start.anchor);
        reachToken(event->sequence_start.tag);
        flow_collections.push_back(fy_event_get_node_style(event) == FYNS_FLOW);
        reach(fy_event_end_mark(event), 0, false);
        break;
      case FYET_MAPPING_END:
      case FYET_SEQUENCE_END:
        // A block collection ends where the next token starts, past any comments.
        if (!flow_collections.empty() && flow_collections.back()) reach(fy_event_end_mark(event), 0, false);
        if (!flow_collections.empty()) flow_collections.pop_back();
        break;
      case FYET_DOCUMENT_END:
        document_ended = true;
        break;
      default:
        break;
    }
    fy_parser_event_free(parser, event);
  }
  fy_parser_destroy(parser);
  if (error) return std::unexpected(*error);
  if (!document) return std::optional<std::string>();
  DocumentTail tail = documentTail(text, content_end, right_comment_stays);
  std::string out;
  out.reserve(tail.end + 4);
  std::size_t pos = 0;
  for (const Rewrite& rewrite : rewrites) {
    out.append(text.substr(pos, rewrite.begin - pos));
    out += rewrite.with;
    pos = rewrite.end;
  }
  out.append(text.substr(pos, scalar_end - pos));
  bool starts_line = scalar_end == 0 || isBreak(text[scalar_end - 1]);
  appendWithoutComments(out, text.substr(scalar_end, tail.end - scalar_end), starts_line, scalar_keeps_comment);
  if (tail.end_marker) out += out.empty() || isBreak(out.back()) ? "...\n" : "\n...\n";
  return std::optional<std::string>(std::move(out));
}

}  // namespace common::yaml
