/*
 * Drives a registry through adding, removing and finding, with a range of three hosts so that it
 * can be used up in a few calls.
 */
#include "lab/servers/node_registry.h"

#include <gtest/gtest.h>

namespace lab {
namespace {

TEST(NodeRegistry, HandsOutTheLowestFreeAddressAndTakesItBack) {
  NodeRegistry registry(1, 3);
  EXPECT_EQ(registry.add("a", "dev-a", "user")->address, "10.42.1.1");
  EXPECT_EQ(registry.add("b", "dev-b", "user")->address, "10.42.1.2");
  ASSERT_TRUE(registry.remove("a", "user"));
  EXPECT_FALSE(registry.find("a"));
  // Removing "a" freed host 1 while "b" still holds 2, so "c" gets 1, "d" gets 3 and "e" finds
  // nothing left.
  EXPECT_EQ(registry.add("c", "dev-c", "user")->address, "10.42.1.1");
  EXPECT_EQ(registry.add("d", "dev-d", "user")->address, "10.42.1.3");
  EXPECT_EQ(registry.add("e", "dev-e", "user").error(), RegistryRefusal::kNoAddressLeft);
  EXPECT_EQ(registry.find("d")->device_id, "dev-d");
}

TEST(NodeRegistry, RefusesADuplicateAndAnotherUsersDelete) {
  NodeRegistry registry;
  ASSERT_TRUE(registry.add("a", "dev-a", "user"));
  EXPECT_EQ(registry.add("a", "dev-a", "user").error(), RegistryRefusal::kDuplicate);
  EXPECT_EQ(registry.remove("a", "someone else").error(), RegistryRefusal::kNotFound);
  EXPECT_EQ(registry.remove("missing", "user").error(), RegistryRefusal::kNotFound);
  // The refused duplicate and the refused removal must leave the first node in place.
  EXPECT_TRUE(registry.find("a"));
}

}  // namespace
}  // namespace lab
