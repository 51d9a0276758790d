// Same as: getent ahosts HOST; nc -w 3 HOST PORT; openssl s_client
// -connect HOST:PORT -servername HOST -verify_return_error; curl -L
// --max-time 5 URL. Every wait on a socket ends with the context, whatever
// the peer sends or withholds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "common/format.h"
#include "common/unique_fd_linux.h"
#include "diagnostics/collectors/http_exchange.h"
#include "diagnostics/collectors/probe_net.h"

namespace diag::collectors {

namespace {

std::string addressText(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof(host));
    return common::sprintf("%s:%d", host, ntohs(in->sin_port));
  }
  auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
  inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof(host));
  return common::sprintf("[%s]:%d", host, ntohs(in6->sin6_port));
}

// getaddrinfo has no time limit of its own: it runs on a helper thread that
// owns its state and may outlive the wait when the context ends first.
struct Lookup {
  // Guards all fields below. The helper thread fills them and sets done last, under one lock, so a
  // waiter that sees done also sees the complete result.
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  int rc = 0;
  std::vector<sockaddr_storage> addresses;
  std::vector<socklen_t> lengths;
};

// Returns the addresses in getaddrinfo's order, each with its length for connect. An empty port
// asks for addresses alone and leaves the port in them 0.
common::Result<std::vector<std::pair<sockaddr_storage, socklen_t>>> resolve(const Context& ctx,
                                                                             const std::string& host,
                                                                             const std::string& port) {
  if (ctx.done()) return common::fail(common::errorf("lookup %s: %w", host, ctx.err()));
  auto lookup = std::make_shared<Lookup>();
  // The lambda copies host, port and the shared pointer, because the detached thread may still be
  // running after this function has returned and its caller's strings are gone. The last holder of
  // the pointer frees the Lookup.
  std::thread([lookup, host, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo would list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(host.c_str(), port.empty() ? nullptr : port.c_str(), &hints, &list);
    // The lock is taken after the slow call, so the waiting side can time out while the lookup is
    // still running.
    std::scoped_lock lock(lookup->mutex);
    lookup->rc = rc;
    for (addrinfo* ai = list; rc == 0 && ai != nullptr; ai = ai->ai_next) {
      sockaddr_storage ss{};
      std::memcpy(&ss, ai->ai_addr, ai->ai_addrlen);
      lookup->addresses.push_back(ss);
      lookup->lengths.push_back(ai->ai_addrlen);
    }
    if (list != nullptr) ::freeaddrinfo(list);
    lookup->done = true;
    lookup->done_cv.notify_all();
  }).detach();
  std::unique_lock lock(lookup->mutex);
  // The predicate covers both spurious wake-ups and a lookup that finished before the wait began.
  // On timeout the late result is simply dropped with the Lookup.
  if (!lookup->done_cv.wait_for(lock, ctx.remaining(), [&] { return lookup->done; })) {
    return common::fail(common::errorf("lookup %s: %w", host, ctx.err()));
  }
  if (lookup->rc != 0) {
    return common::fail(common::sprintf("lookup %s: %s", host, ::gai_strerror(lookup->rc)),
                        lookup->rc == EAI_NONAME ? common::ErrorKind::kNotFound : common::ErrorKind::kOther);
  }
  std::vector<std::pair<sockaddr_storage, socklen_t>> out;
  for (std::size_t i = 0; i < lookup->addresses.size(); ++i) out.emplace_back(lookup->addresses[i], lookup->lengths[i]);
  return out;
}

// Waits until `fd` is ready for `events`; the context's error once it ends
// first. Slices of at most 100 ms notice a cancelled context too.
common::Status waitReady(const Context& ctx, int fd, short events) {
  for (;;) {
    if (ctx.done()) return common::fail(ctx.err());
    pollfd p{fd, events, 0};
    const int wait = static_cast<int>(std::min<std::int64_t>(ctx.remaining().count(), 100));
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return common::failErrno("poll", errno);
    if (ready > 0) return common::ok();
  }
}

// Non-blocking connect bounded by the context; the socket stays
// non-blocking, so every later exchange on it waits through waitReady.
common::Result<int> connectOne(const Context& ctx, const sockaddr_storage& ss, socklen_t len) {
  common::UniqueFd sock(::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.get() < 0) return common::failErrno("socket", errno);
  const std::string target = addressText(reinterpret_cast<const sockaddr*>(&ss));
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&ss), len) != 0 && errno != EINPROGRESS) {
    return common::failErrno(common::sprintf("dial tcp %s", target), errno);
  }
  if (auto ready = waitReady(ctx, sock.get(), POLLOUT); !ready) {
    return common::fail(common::errorf("dial tcp %s: %w", target, ready.error()));
  }
  int soError = 0;
  socklen_t soLen = sizeof(soError);
  ::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &soError, &soLen);
  if (soError != 0) return common::failErrno(common::sprintf("dial tcp %s", target), soError);
  return sock.release();
}

// All of `bytes`, each wait bounded by the context.
common::Status sendAll(const Context& ctx, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (auto ready = waitReady(ctx, fd, POLLOUT); !ready) return ready;
    } else {
      return common::failErrno("write", n < 0 ? errno : EPIPE);
    }
  }
  return common::ok();
}

// What arrives next, appended to `out`; 0 at the end of the stream.
common::Result<std::size_t> receiveSome(const Context& ctx, int fd, std::string& out) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n >= 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      return static_cast<std::size_t>(n);
    }
    if (errno != EAGAIN && errno != EINTR) return common::failErrno("read", errno);
    if (auto ready = waitReady(ctx, fd, POLLIN); !ready) return std::unexpected(ready.error());
  }
}

common::Result<int> dial(const Context& ctx, const std::string& host, const std::string& port) {
  auto addresses = resolve(ctx, host, port);
  if (!addresses) return common::fail(addresses.error().wrap("dial tcp"));
  std::optional<common::Error> last;
  for (const auto& [ss, len] : *addresses) {
    auto fd = connectOne(ctx, ss, len);
    if (fd) return fd;
    last = fd.error();
  }
  if (last) return common::fail(*last);
  return common::fail(common::sprintf("dial tcp %s:%s: no addresses", host, port));
}

std::string nameText(X509_NAME* name) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  // The data pointer refers to the BIO's own buffer, which has no terminating zero. The text is
  // therefore copied by length, before the BIO is freed on return.
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

// ASN1_TIME_to_tm gives the time in UTC, so the literal Z is correct, as in
// "2031-05-06T07:08:09Z". A time that can't be converted gives an empty string.
std::string asn1TimeText(const ASN1_TIME* t) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(t, &tm) != 1) return "";
  char buffer[32];
  std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

}  // namespace

common::Result<std::vector<std::string>> lookupHost(const Context& ctx, const std::string& host) {
  auto addresses = resolve(ctx, host, "");
  if (!addresses) return std::unexpected(addresses.error());
  std::vector<std::string> out;
  for (const auto& [ss, len] : *addresses) {
    char text[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr, text, sizeof(text));
    } else {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr, text, sizeof(text));
    }
    // Drops repeated addresses while keeping the resolver's order; the first occurrence sets the
    // position.
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  return out;
}

common::Result<TcpInfo> tcpDial(const Context& ctx, const std::string& host, const std::string& port) {
  auto fd = dial(ctx, host, port);
  if (!fd) return std::unexpected(fd.error());
  common::UniqueFd sock(*fd);
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t localLen = sizeof(local);
  socklen_t remoteLen = sizeof(remote);
  ::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&local), &localLen);
  ::getpeername(sock.get(), reinterpret_cast<sockaddr*>(&remote), &remoteLen);
  return TcpInfo{addressText(reinterpret_cast<sockaddr*>(&local)), addressText(reinterpret_cast<sockaddr*>(&remote))};
}

common::Result<TlsInfo> tlsHandshake(const Context& ctx, const std::string& host, const std::string& port) {
  auto fd = dial(ctx, host, port);
  if (!fd) return std::unexpected(fd.error());
  common::UniqueFd sock(*fd);
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> sslCtx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!sslCtx) return common::fail("tls: cannot create context");
  SSL_CTX_set_default_verify_paths(sslCtx.get());
  SSL_CTX_set_verify(sslCtx.get(), SSL_VERIFY_PEER, nullptr);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(sslCtx.get()), SSL_free);
  SSL_set_fd(ssl.get(), sock.get());
  SSL_set_tlsext_host_name(ssl.get(), host.c_str());
  SSL_set1_host(ssl.get(), host.c_str());
  // Each step of the handshake waits at most until the context ends, so a
  // peer that trickles its answer cannot stretch it.
  for (;;) {
    const int done = SSL_connect(ssl.get());
    if (done == 1) break;
    const int step = SSL_get_error(ssl.get(), done);
    if (step == SSL_ERROR_WANT_READ || step == SSL_ERROR_WANT_WRITE) {
      if (auto ready = waitReady(ctx, sock.get(), step == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT); !ready) {
        ERR_clear_error();
        return common::fail(common::errorf("tls: handshake: %w", ready.error()));
      }
      continue;
    }
    long verify = SSL_get_verify_result(ssl.get());
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (verify != X509_V_OK) {
      return common::fail(common::sprintf("tls: failed to verify certificate: %s", X509_verify_cert_error_string(verify)));
    }
    if (code != 0) {
      char text[256];
      ERR_error_string_n(code, text, sizeof(text));
      return common::fail(common::sprintf("tls: handshake: %s", text));
    }
    return common::fail(common::Error::fromErrno("tls: handshake", errno != 0 ? errno : ECONNRESET));
  }
  TlsInfo info;
  info.version = SSL_version(ssl.get());
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl.get());
  info.cipherSuite = cipher != nullptr ? SSL_CIPHER_standard_name(cipher) : "";
  info.serverName = host;
  const unsigned char* alpn = nullptr;
  unsigned alpnLen = 0;
  SSL_get0_alpn_selected(ssl.get(), &alpn, &alpnLen);
  info.alpn.assign(reinterpret_cast<const char*>(alpn), alpnLen);
  if (X509* peer = SSL_get1_peer_certificate(ssl.get())) {
    info.hasPeer = true;
    info.peerSubject = nameText(X509_get_subject_name(peer));
    info.peerIssuer = nameText(X509_get_issuer_name(peer));
    info.peerNotAfter = asn1TimeText(X509_get0_notAfter(peer));
    X509_free(peer);
  }
  SSL_shutdown(ssl.get());
  return info;
}

common::Result<HttpInfo> httpGet(const Context& ctx, const std::string& host, const std::string& port,
                                 const std::string& path) {
  HttpTarget target{host, port, path};
  for (int redirects = 0;; ++redirects) {
    const std::string url = httpUrl(target);
    auto fail = [&url](const common::Error& cause) { return common::fail(common::errorf("Get %q: %w", url, cause)); };
    auto fd = dial(ctx, target.host, target.port);
    if (!fd) return fail(fd.error());
    common::UniqueFd sock(*fd);
    if (auto sent = sendAll(ctx, sock.get(), httpRequest(target)); !sent) return fail(sent.error());

    std::string received;
    std::size_t headEnd = std::string::npos;
    while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
      if (received.size() > kMaxHttpHeadBytes) return fail(common::Error("response header too large"));
      auto got = receiveSome(ctx, sock.get(), received);
      if (!got) return fail(got.error());
      if (*got == 0) return fail(common::Error("unexpected EOF"));
    }
    auto head = parseHttpHead(std::string_view(received).substr(0, headEnd));
    if (!head) return fail(head.error());
    auto body = HttpBody::forHead(*head, kHttpBodyKept);
    if (!body) return fail(body.error());
    std::string more = received.substr(headEnd + 4);
    for (;;) {
      if (auto fed = body->feed(more); !fed) return fail(fed.error());
      if (body->done()) break;
      more.clear();
      auto got = receiveSome(ctx, sock.get(), more);
      if (!got) return fail(got.error());
      if (*got == 0) {
        if (auto ended = body->ended(); !ended) return fail(ended.error());
        break;
      }
    }

    auto next = redirectTarget(*head, target);
    if (!next) return fail(next.error());
    if (!*next) return HttpInfo{head->status, head->proto, head->headers, body->kept()};
    if (redirects == kMaxHttpRedirects) {
      return fail(common::Error(common::sprintf("stopped after %d redirects", kMaxHttpRedirects)));
    }
    target = **next;
  }
}

}  // namespace diag::collectors
