/*
 * Checks names built from device ids against an expected readable part plus a freshly computed
 * digest, then passes each one to isValidNodeName, so the two functions must agree. The other
 * tests probe the length limits from both sides.
 */
#include "lab/servers/node_name.h"

#include <gtest/gtest.h>

#include "lab/servers/random_token.h"

namespace lab {
namespace {

TEST(NodeName, DerivesASafeDistinctNameFromTheDeviceId) {
  struct Row {
    std::string name, device_id, readable;
  };
  // In the shell row "$(" becomes one dash, and the dash left by the closing quote is dropped. In
  // the path row the leading dots and slashes leave nothing, as a dash is added only after a
  // readable character.
  const Row rows[] = {
      {"host and machine id", "HX-Client_4C4C4544", "hx-client-4c4c4544"},
      {"shell characters", "a;b$(c)`d'e\"", "a-b-c-d-e"},
      {"path characters", "../../etc/passwd", "etc-passwd"},
      {"nothing readable", "{}{}", ""},
      {"long id", std::string(100, 'x'), std::string(40, 'x')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto name = nodeNameForDevice(row.device_id);
    ASSERT_TRUE(name);
    const std::string digest = sha256Hex(row.device_id).substr(0, 8);
    EXPECT_EQ(*name, row.readable.empty() ? "hx-" + digest : "hx-" + row.readable + "-" + digest);
    EXPECT_TRUE(isValidNodeName(*name));
  }
  // Both ids read as "host-a"; only the digest separates them.
  EXPECT_NE(nodeNameForDevice("host_A"), nodeNameForDevice("host-a"));
}

TEST(NodeName, RefusesIdsThatCannotName) {
  EXPECT_FALSE(nodeNameForDevice(""));
  EXPECT_FALSE(nodeNameForDevice(std::string(257, 'a')));
  EXPECT_FALSE(nodeNameForDevice("line\nbreak"));
  EXPECT_TRUE(nodeNameForDevice(std::string(256, 'a')));
}

TEST(NodeName, ValidNamesAreLowerCaseLettersDigitsAndDashes) {
  for (const char* good : {"hx-abc", "a", "0-1"}) EXPECT_TRUE(isValidNodeName(good)) << good;
  for (const char* bad : {"", "-hx", "HX-abc", "hx_abc", "hx/abc", "hx abc", "hx.abc"}) {
    EXPECT_FALSE(isValidNodeName(bad)) << bad;
  }
  EXPECT_TRUE(isValidNodeName(std::string(63, 'a')));
  EXPECT_FALSE(isValidNodeName(std::string(64, 'a')));
}

}  // namespace
}  // namespace lab
