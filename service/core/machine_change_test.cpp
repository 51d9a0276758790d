// A tunnel session applies its changes in order and reverts them last
// first, whatever each one does.
#include "service/core/machine_change.h"

#include <gtest/gtest.h>

#include "service/core/test_support.h"

namespace wardend::core {
namespace {

// Notes its apply and revert in a shared journal and fails where told.
class NotedChange : public MachineChange {
 public:
  // The journal is held by reference, so each test declares it before the session that owns the
  // changes.
  NotedChange(std::string name, std::vector<std::string>& journal, bool fail_apply = false, bool fail_revert = false)
      : name_(std::move(name)), journal_(journal), fail_apply_(fail_apply), fail_revert_(fail_revert) {}
  std::string describe() const override { return name_; }
  // The entry is written before the failure is decided, so a refused apply still shows up in the
  // journal; revert does the same.
  common::Status apply() override {
    journal_.push_back("apply " + name_);
    if (fail_apply_) return common::fail(name_ + " refused");
    return common::ok();
  }
  common::Status revert() override {
    journal_.push_back("revert " + name_);
    if (fail_revert_) return common::fail(name_ + " stuck");
    return common::ok();
  }

 private:
  std::string name_;
  std::vector<std::string>& journal_;
  bool fail_apply_, fail_revert_;
};

// Adds no behaviour, only a second type: find, findAll, release and revertAllOf choose changes by
// type, and a plain NotedChange must not match OtherChange.
class OtherChange : public NotedChange {
  using NotedChange::NotedChange;
};

TEST(TunnelSessionTest, RevertsLastAppliedFirstAndEveryOneWhateverTheOthersDid) {
  std::vector<std::string> journal;
  TunnelSession session;
  ASSERT_TRUE(session.apply(std::make_unique<NotedChange>("ipv6", journal)).has_value());
  // Applies cleanly but fails its revert, and sits in the middle so that the test can see "ipv6"
  // reverted after the failure.
  ASSERT_TRUE(session.apply(std::make_unique<NotedChange>("routes", journal, false, true)).has_value());
  ASSERT_TRUE(session.apply(std::make_unique<NotedChange>("dns", journal)).has_value());
  const auto failures = session.revertAll();
  EXPECT_EQ(journal, (std::vector<std::string>{"apply ipv6", "apply routes", "apply dns", "revert dns",
                                               "revert routes", "revert ipv6"}));
  ASSERT_EQ(failures.size(), 1u);
  // The session puts "revert " and the change's description before the change's own error, "routes
  // stuck".
  EXPECT_EQ(failures[0].message(), "revert routes: routes stuck");
  EXPECT_TRUE(session.empty());
  journal.clear();
  // The change that failed to revert is not kept for another try, so a second call reports no
  // failure and journals nothing.
  EXPECT_TRUE(session.revertAll().empty());
  EXPECT_TRUE(journal.empty()) << "a reverted session has nothing left to undo";
}

TEST(TunnelSessionTest, FailedApplyIsUndoneAtOnceAndKeepsItsOwnError) {
  testing::LogScope logs;
  std::vector<std::string> journal;
  TunnelSession session;
  // Both flags are set, so two errors compete: the caller must get the one from apply, "dns
  // refused".
  auto refused = session.apply(std::make_unique<NotedChange>("dns", journal, true, true));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "dns refused");
  EXPECT_EQ(journal, (std::vector<std::string>{"apply dns", "revert dns"}));
  // The error of the undo reaches only the log, since the returned status carries the refusal.
  EXPECT_TRUE(logs.capture().contains("supervisor: could not undo the failed dns: dns stuck"));
  EXPECT_TRUE(session.empty());
}

TEST(TunnelSessionTest, ReleaseTakesOneKindOutWithoutRevertingIt) {
  std::vector<std::string> journal;
  TunnelSession session;
  ASSERT_TRUE(session.apply(std::make_unique<NotedChange>("ipv6", journal)).has_value());
  ASSERT_TRUE(session.apply(std::make_unique<OtherChange>("dns", journal)).has_value());
  ASSERT_NE(session.find<OtherChange>(), nullptr);
  // Ownership passes to the caller here, so the later revertAll no longer reaches this change and
  // the journal ends without "revert dns".
  auto taken = session.release<OtherChange>();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->describe(), "dns");
  EXPECT_EQ(session.find<OtherChange>(), nullptr);
  EXPECT_EQ(session.release<OtherChange>(), nullptr);
  (void)session.revertAll();
  EXPECT_EQ(journal, (std::vector<std::string>{"apply ipv6", "apply dns", "revert ipv6"}));
}

TEST(TunnelSessionTest, RevertAllOfTakesOneKindOutLastFirstAndLeavesTheRest) {
  std::vector<std::string> journal;
  TunnelSession session;
  // The first of two OtherChanges is the one that fails, with a NotedChange between them: "ranges"
  // is reverted first, then "hosts" fails, and "ipv6" has to stay applied.
  ASSERT_TRUE(session.apply(std::make_unique<OtherChange>("hosts", journal, false, true)).has_value());
  ASSERT_TRUE(session.apply(std::make_unique<NotedChange>("ipv6", journal)).has_value());
  ASSERT_TRUE(session.apply(std::make_unique<OtherChange>("ranges", journal)).has_value());
  ASSERT_EQ(session.findAll<OtherChange>().size(), 2u);
  // findAll lists in the order of applying, the reverse of the order in which revertAllOf works.
  EXPECT_EQ(session.findAll<OtherChange>()[0]->describe(), "hosts");
  const auto failures = session.revertAllOf<OtherChange>();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].message(), "revert hosts: hosts stuck");
  EXPECT_TRUE(session.findAll<OtherChange>().empty()) << "a failed revert is taken out too";
  EXPECT_FALSE(session.empty());
  (void)session.revertAll();
  // "revert ipv6" comes last although "ipv6" was applied after "hosts": only the closing revertAll
  // reaches it.
  EXPECT_EQ(journal, (std::vector<std::string>{"apply hosts", "apply ipv6", "apply ranges", "revert ranges",
                                               "revert hosts", "revert ipv6"}));
}

}  // namespace
}  // namespace wardend::core
