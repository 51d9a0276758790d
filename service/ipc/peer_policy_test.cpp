#include "service/ipc/peer_policy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace wardend::ipc {
namespace {

enum class Lookup { kNone, kLocal, kNoSession, kFails };

struct Row {
  std::string name;
  std::uint32_t self_uid;
  std::uint32_t peer_uid;
  Lookup lookup;
  bool admitted;
  bool lookup_called;
  std::string reason;  // part of the rejection text
};

TEST(PeerPolicyTest, AdmitsRootSelfAndLocalSessionsOnly) {
  const std::vector<Row> rows = {
      {"root needs no session", 990, 0, Lookup::kNoSession, true, false, ""},
      {"own user needs no session", 990, 990, Lookup::kFails, true, false, ""},
      {"root service and root peer", 0, 0, Lookup::kFails, true, false, ""},
      {"user with a local session", 0, 1000, Lookup::kLocal, true, true, ""},
      {"user without a local session", 0, 1000, Lookup::kNoSession, false, true, "no local login session"},
      {"failed lookup rejects with its cause", 990, 1000, Lookup::kFails, false, true,
       "login session lookup failed: sessions unreadable"},
      {"no lookup at all rejects others", 990, 1000, Lookup::kNone, false, false, "no local login session"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<std::uint32_t> asked;
    PeerPolicy policy{.self_uid = row.self_uid, .has_local_session = nullptr};
    if (row.lookup != Lookup::kNone) {
      policy.has_local_session = [&asked, lookup = row.lookup](std::uint32_t uid) -> common::Result<bool> {
        asked = uid;
        if (lookup == Lookup::kFails) return common::fail("sessions unreadable");
        return lookup == Lookup::kLocal;
      };
    }
    const common::Status st = admitPeer(policy, row.peer_uid);
    EXPECT_EQ(st.has_value(), row.admitted);
    EXPECT_EQ(asked.has_value(), row.lookup_called);
    if (asked) {
      EXPECT_EQ(*asked, row.peer_uid);
    }
    if (!st) {
      EXPECT_NE(st.error().message().find(row.reason), std::string::npos) << st.error().message();
    }
  }
}

TEST(PeerPolicyTest, SystemPolicyIsThisProcessWithASessionLookup) {
  const PeerPolicy policy = systemPeerPolicy();
  EXPECT_EQ(policy.self_uid, geteuid());
  ASSERT_TRUE(policy.has_local_session);
  EXPECT_TRUE(admitPeer(policy, geteuid()).has_value());
}

}  // namespace
}  // namespace wardend::ipc
