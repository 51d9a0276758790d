/*
 * Turns one Nebula log line into an event by searching for fixed message texts and then cutting
 * one address out with a regular expression. A message text settles the outcome as soon as it is
 * found, even if the result is an empty event. The compiled patterns are built on first use and
 * shared by later calls.
 */
#include "service/core/nebula_log_inspector.h"

#include <re2/re2.h>

namespace wardend::core {

namespace {

constexpr std::string_view kInterfaceActive = R"(msg="Nebula interface is active")";
constexpr std::string_view kHandshakeReceived = R"(msg="Handshake message received")";
// The trailing blank is part of the match: without it "stage:20" would pass as stage 2.
constexpr std::string_view kStageTwo = R"(handshake="map[stage:2 )";
constexpr std::string_view kHandshakeSent = R"(msg="Handshake message sent")";
constexpr std::string_view kHandshakeTimedOut = R"(msg="Handshake timed out")";

// Nebula's lines may hold bytes that are not UTF-8; matching byte by byte
// lets "\S" take any byte that is not a blank, as the patterns intend.
RE2::Options byteOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

const RE2& tunnelAddressPattern() {
  static const RE2 pattern(R"((\b(?:\d{1,3}\.){3}\d{1,3}/\d{1,2}\b))", byteOptions());
  return pattern;
}

const RE2& peerAddressPattern() {
  static const RE2 pattern(R"(vpnIp=(\S+))", byteOptions());
  return pattern;
}

std::string firstGroup(const RE2& pattern, std::string_view line) {
  // The group only points into `line`, hence the copy before returning.
  re2::StringPiece group;
  if (!RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), pattern, &group)) return {};
  return std::string(group.data(), group.size());
}

bool contains(std::string_view line, std::string_view text) { return line.find(text) != std::string_view::npos; }

NebulaLogEvent eventWith(NebulaLogEventKind kind, std::string value) {
  if (value.empty()) return {};
  return {kind, std::move(value)};
}

std::string findTunnelAddress(std::string_view line) { return firstGroup(tunnelAddressPattern(), line); }

std::string findPeerAddress(std::string_view line) { return firstGroup(peerAddressPattern(), line); }

}  // namespace

NebulaLogEvent inspectNebulaLogLine(std::string_view line) {
  if (contains(line, kInterfaceActive)) {
    return eventWith(NebulaLogEventKind::kInterfaceActive, findTunnelAddress(line));
  }
  if (contains(line, kHandshakeReceived)) {
    // Returns here so that a stage 1 line cannot reach the test for sent handshakes.
    if (!contains(line, kStageTwo)) return {};
    return eventWith(NebulaLogEventKind::kHandshakeReceived, findPeerAddress(line));
  }
  if (contains(line, kHandshakeSent)) return eventWith(NebulaLogEventKind::kHandshakeSent, findPeerAddress(line));
  if (contains(line, kHandshakeTimedOut)) {
    return eventWith(NebulaLogEventKind::kHandshakeTimedOut, findPeerAddress(line));
  }
  return {};
}

}  // namespace wardend::core
