/*
 * Checks that kinds, errno values and messages survive wrapping, and that errorf links only the %w
 * argument as the cause.
 */
#include "common/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "common/format.h"

namespace common {
namespace {

TEST(ErrorTest, WrapKeepsCauseKindReachableThroughTheChain) {
  const Error leaf = Error::fromErrno("open /nowhere", ENOENT);
  // Each wrap puts its context in front, so the last one applied is leftmost in the message.
  const Error outer = leaf.wrap("write tmp").wrap("supervisor: failed to persist config");
  EXPECT_EQ(outer.message(), "supervisor: failed to persist config: write tmp: open /nowhere: no such file or directory");
  EXPECT_TRUE(isNotFound(outer));
  EXPECT_FALSE(isPermission(outer));
  EXPECT_EQ(outer.rootErrno(), ENOENT);
  // Asserted rather than expected, since the next line dereferences the pointer.
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "write tmp: open /nowhere: no such file or directory");
}

TEST(ErrorTest, ErrnoKinds) {
  struct Row {
    const char* name;
    int errnum;
    ErrorKind kind;
  };
  // EIO has no case of its own in the mapping and so covers the default branch.
  const Row rows[] = {
      {"enoent", ENOENT, ErrorKind::kNotFound}, {"eexist", EEXIST, ErrorKind::kExists},
      {"eacces", EACCES, ErrorKind::kPermission}, {"eperm", EPERM, ErrorKind::kPermission},
      {"etimedout", ETIMEDOUT, ErrorKind::kTimeout}, {"epipe", EPIPE, ErrorKind::kClosed},
      {"eio", EIO, ErrorKind::kOther},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Error e = Error::fromErrno("op", row.errnum);
    EXPECT_EQ(e.kind(), row.kind);
    EXPECT_EQ(e.sysErrno(), row.errnum);
  }
}

TEST(ErrorTest, ErrorfKeepsOnlyTheWrappedArgumentAsCause) {
  const Error cause("file does not exist", ErrorKind::kNotFound);
  const Error other("unrelated", ErrorKind::kPermission);
  // Both errors appear in the text, but only `cause` joins the chain; that is why the kNotFound
  // test holds and the kPermission one does not.
  const Error wrapped = errorf("read %s: %v then %w", "x", other, cause);
  EXPECT_EQ(wrapped.message(), "read x: unrelated then file does not exist");
  EXPECT_TRUE(isNotFound(wrapped));
  EXPECT_FALSE(isPermission(wrapped));  // %v formats but does not wrap

  const Error plain = errorf("no cause %v", other);
  EXPECT_EQ(plain.cause(), nullptr);
}

}  // namespace
}  // namespace common
