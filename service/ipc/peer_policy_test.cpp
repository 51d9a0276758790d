/*
 * Runs admitPeer over a table of uids and session listings, then checks the policy built for the
 * running process. In the table the listing is a lambda, so no login manager is asked. The lambda
 * notes the uid it was called with, which lets a row check both the verdict and whether a lookup
 * took place.
 */
#include "service/ipc/peer_policy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace wardend::ipc {
namespace {

// The defaults satisfy isActiveLocalSession once the state is "active", so a row spells out just
// the field that spoils it.
LoginSession session(std::string state, std::string sessionClass = "user", bool remote = false) {
  return LoginSession{.id = "c1", .state = std::move(state), .session_class = std::move(sessionClass), .remote = remote};
}

struct Row {
  std::string name;
  std::uint32_t self_uid;
  std::uint32_t peer_uid;
  // nullopt: no listing at all; an empty reason in `fails`: the listing succeeds.
  std::optional<std::vector<LoginSession>> sessions;
  // Text of the listing's error; when set, it wins over `sessions`.
  std::string fails;
  bool admitted;
  // Whether the lookup must have run: false where the uid alone settles it or there is no listing
  // to call.
  bool listed;
  std::string reason;  // part of the rejection text
};

TEST(PeerPolicyTest, AdmitsRootSelfAndActiveLocalSessionsOnly) {
  const std::string noActive = "no active local login session";
  const std::vector<Row> rows = {
      {"root needs no session", 990, 0, std::vector<LoginSession>{}, "", true, false, ""},
      {"own user needs no session", 990, 990, std::vector<LoginSession>{}, "unreadable", true, false, ""},
      {"active local session", 0, 1000, std::vector{session("active")}, "", true, true, ""},
      {"early user session that is active", 0, 1000, std::vector{session("active", "user-early")}, "", true, true, ""},
      {"online only: switched away from", 0, 1000, std::vector{session("online")}, "", false, true, noActive},
      {"closing session", 0, 1000, std::vector{session("closing")}, "", false, true, noActive},
      {"active but remote", 0, 1000, std::vector{session("active", "user", true)}, "", false, true, noActive},
      {"active background session", 0, 1000, std::vector{session("active", "background")}, "", false, true, noActive},
      {"active greeter", 0, 1000, std::vector{session("active", "greeter")}, "", false, true, noActive},
      {"session that ended while read", 0, 1000, std::vector{LoginSession{}}, "", false, true, noActive},
      {"no session rows", 0, 1000, std::vector<LoginSession>{}, "", false, true, noActive},
      {"one active among others", 0, 1000,
       std::vector{session("closing"), session("online"), session("active", "user", true), session("active")}, "",
       true, true, ""},
      {"failed listing rejects with its cause", 990, 1000, std::vector<LoginSession>{}, "sessions unreadable", false,
       true, "login session lookup failed: sessions unreadable"},
      {"no listing at all rejects others", 990, 1000, std::nullopt, "", false, false, noActive},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Stays empty unless the lambda runs, so a skipped lookup differs from one made for uid 0.
    std::optional<std::uint32_t> asked;
    PeerPolicy policy{.self_uid = row.self_uid, .list_sessions = nullptr};
    // Without sessions the std::function stays null, and admitPeer must refuse without calling it.
    if (row.sessions) {
      policy.list_sessions = [&asked, &row](std::uint32_t uid) -> common::Result<std::vector<LoginSession>> {
        asked = uid;
        if (!row.fails.empty()) return common::fail(row.fails);
        return *row.sessions;
      };
    }
    const common::Status st = admitPeer(policy, row.peer_uid);
    EXPECT_EQ(st.has_value(), row.admitted);
    EXPECT_EQ(asked.has_value(), row.listed);
    if (asked) {
      EXPECT_EQ(*asked, row.peer_uid);
    }
    if (!st) {
      // An empty reason is found in any text, so the verdict check above is what catches an
      // unexpected rejection.
      EXPECT_NE(st.error().message().find(row.reason), std::string::npos) << st.error().message();
    }
  }
}

TEST(PeerPolicyTest, SystemPolicyIsThisProcessWithASessionListing) {
  const PeerPolicy policy = systemPeerPolicy();
  EXPECT_EQ(policy.self_uid, geteuid());
  ASSERT_TRUE(policy.list_sessions);
  // The own uid is admitted before any lookup, so the result doesn't depend on who is logged in on
  // the test machine.
  EXPECT_TRUE(admitPeer(policy, geteuid()).has_value());
}

}  // namespace
}  // namespace wardend::ipc
