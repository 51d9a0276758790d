// The IPv6 binding operations refuse records they cannot name, before
// touching the system.
#include "service/network_interface/ipv6_binding.h"

#include <gtest/gtest.h>

namespace wardend::network_interface {
namespace {

// No adapter has to exist for this test, since each record is refused before a file is opened.
TEST(IPv6BindingTest, RecordWithoutNameOrWithAPathIsRefused) {
  NetworkInterface unnamed;
  // A display name alone does not identify the link.
  unnamed.display_name = "Office LAN";
  auto bound = IsIPv6Bound(unnamed);
  ASSERT_FALSE(bound.has_value());
  EXPECT_EQ(bound.error().message(), "adapter has no GUID; cannot resolve device path");
  for (auto* op : {&DisableIPv6Binding, &EnableIPv6Binding}) {
    auto changed = op(unnamed);
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error().message(), "adapter has no usable identifier");
  }
  // The last name would resolve to eth0's directory if it were joined into the path; its slash
  // gets it refused.
  for (const char* name : {"..", ".", "all/../eth0"}) {
    SCOPED_TRACE(name);
    NetworkInterface odd;
    odd.name = name;
    auto read = IsIPv6Bound(odd);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), std::string("network_interface: invalid interface name \"") + name + "\"");
    EXPECT_FALSE(DisableIPv6Binding(odd).has_value());
  }
}

}  // namespace
}  // namespace wardend::network_interface
