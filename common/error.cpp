/*
 * Builds errors from errno values and links them into cause chains. The leaf carries the errno and
 * its kind, while each wrap adds a link of kind kOther with errno 0, so the queries walk down the
 * chain to find either.
 */
#include "common/error.h"

#include <cerrno>
#include <cctype>
#include <cstring>

namespace common {

namespace {

ErrorKind kindOfErrno(int errnum) {
  switch (errnum) {
    case ENOENT:
    case ESRCH:
    case ENODEV:
    case ENXIO:
      return ErrorKind::kNotFound;
    case EEXIST:
      return ErrorKind::kExists;
    case EACCES:
    case EPERM:
      return ErrorKind::kPermission;
    case ETIMEDOUT:
    // EAGAIN counts as a timeout, as a socket read with a receive timeout reports its expiry this
    // way.
    case EAGAIN:
      return ErrorKind::kTimeout;
    case EPIPE:
    case ECONNRESET:
    case EBADF:
      return ErrorKind::kClosed;
    case EINVAL:
      return ErrorKind::kInvalid;
    case EOPNOTSUPP:
    case ENOSYS:
      return ErrorKind::kUnsupported;
    default:
      return ErrorKind::kOther;
  }
}

}  // namespace

std::string errnoText(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  std::string text = strerror_r(errnum, buf, sizeof buf);
  // The cast matters because tolower is undefined for negative char values.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error::Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}

Error Error::fromErrno(std::string_view context, int errnum) {
  std::string text = errnoText(errnum);
  // Without a context the text stands alone, with no leading ": ".
  Error e(context.empty() ? text : std::string(context) + ": " + text, kindOfErrno(errnum));
  e.errno_ = errnum;
  return e;
}

Error Error::withCause(std::string message, Error cause) {
  Error e(std::move(message));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Error::wrap(std::string_view context) const {
  // Copies this error in as the cause, so the original stays usable.
  return withCause(std::string(context) + ": " + message_, *this);
}

bool Error::is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

int Error::rootErrno() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    // Zero marks a link that carries no errno.
    if (e->errno_ != 0) return e->errno_;
  }
  return 0;
}

}  // namespace common
