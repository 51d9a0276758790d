// Same as: getent ahosts HOST; nc -w 3 HOST PORT; openssl s_client
// -connect HOST:PORT -servername HOST -verify_return_error; curl -L URL.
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
#include <httplib.h>
#include <memory>
#include <mutex>
#include <thread>

#include "common/format.h"
#include "diagnostics/collectors/probe_net.h"

namespace diag::collectors {

namespace {

// Closes its descriptor on every return path. To hand the descriptor on, set fd to -1 first, as
// connectOne does.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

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

// Non-blocking connect bounded by the context; the socket is blocking again
// on return, with send and receive limits of the time left.
common::Result<int> connectOne(const Context& ctx, const sockaddr_storage& ss, socklen_t len) {
  Fd sock{::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (sock.fd < 0) return common::failErrno("socket", errno);
  const std::string target = addressText(reinterpret_cast<const sockaddr*>(&ss));
  // EINPROGRESS is the normal answer of a non-blocking connect; the loop below waits for the
  // outcome.
  if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&ss), len) != 0 && errno != EINPROGRESS) {
    return common::failErrno(common::sprintf("dial tcp %s", target), errno);
  }
  for (;;) {
    if (ctx.done()) return common::fail(common::errorf("dial tcp %s: %w", target, ctx.err()));
    pollfd p{sock.fd, POLLOUT, 0};
    // Waits at most 100 ms at a time, then tests the context again. With 250 ms left the slices
    // are 100, 100 and about 50.
    int wait = static_cast<int>(std::min<std::int64_t>(ctx.remaining().count(), 100));
    int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return common::failErrno(common::sprintf("dial tcp %s", target), errno);
    if (ready == 0) continue;
    // Writability only says the attempt has ended. SO_ERROR tells how: 0 for connected, otherwise
    // the error number, such as ECONNREFUSED.
    int soError = 0;
    socklen_t soLen = sizeof(soError);
    ::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &soError, &soLen);
    if (soError != 0) return common::failErrno(common::sprintf("dial tcp %s", target), soError);
    break;
  }
  ::fcntl(sock.fd, F_SETFL, ::fcntl(sock.fd, F_GETFL) & ~O_NONBLOCK);
  // At least 1 ms, because a zero timeval would mean no limit at all. For 2500 ms left, tv becomes
  // 2 s and 500000 µs.
  auto left = std::max<std::int64_t>(ctx.remaining().count(), 1);
  timeval tv{static_cast<time_t>(left / 1000), static_cast<suseconds_t>((left % 1000) * 1000)};
  ::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::setsockopt(sock.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  int fd = sock.fd;
  // Gives up ownership so that the destructor leaves the socket open; the caller must close it.
  sock.fd = -1;
  return fd;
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
  // Takes over the socket, which closes when the function returns: the probe needs only the two
  // addresses. Both are read from the connected socket, so remote shows which of the host's
  // addresses answered.
  Fd sock{*fd};
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t localLen = sizeof(local);
  socklen_t remoteLen = sizeof(remote);
  ::getsockname(sock.fd, reinterpret_cast<sockaddr*>(&local), &localLen);
  ::getpeername(sock.fd, reinterpret_cast<sockaddr*>(&remote), &remoteLen);
  return TcpInfo{addressText(reinterpret_cast<sockaddr*>(&local)), addressText(reinterpret_cast<sockaddr*>(&remote))};
}

common::Result<TlsInfo> tlsHandshake(const Context& ctx, const std::string& host, const std::string& port) {
  auto fd = dial(ctx, host, port);
  if (!fd) return std::unexpected(fd.error());
  Fd sock{*fd};
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> sslCtx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!sslCtx) return common::fail("tls: cannot create context");
  // The default paths supply the trusted roots, and SSL_VERIFY_PEER makes a failed check abort the
  // handshake instead of merely being recorded.
  SSL_CTX_set_default_verify_paths(sslCtx.get());
  SSL_CTX_set_verify(sslCtx.get(), SSL_VERIFY_PEER, nullptr);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(sslCtx.get()), SSL_free);
  // SSL_set_fd doesn't take ownership: sock still closes the descriptor, after ssl, declared
  // later, has been freed.
  SSL_set_fd(ssl.get(), sock.fd);
  // Two separate uses of the host: this one sends it to the server as SNI, so that it can choose a
  // certificate; SSL_set1_host makes the certificate's name part of verification.
  SSL_set_tlsext_host_name(ssl.get(), host.c_str());
  SSL_set1_host(ssl.get(), host.c_str());
  if (SSL_connect(ssl.get()) != 1) {
    // The most specific cause wins. A verification failure also leaves a general handshake error
    // in the queue, so the verify result is examined first, then the queue, then the context, and
    // errno last. When the socket's receive limit expires the queue can be empty, and the context
    // then explains the failure.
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
    if (ctx.done()) return common::fail(common::errorf("tls: handshake: %w", ctx.err()));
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
  // The get1 call returns a counted reference, which X509_free below must release.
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

// Any response counts as success, a 404 included; only a failure to get one is an error. The port
// must be numeric text, since std::stoi throws on anything like "http".
common::Result<HttpInfo> httpGet(const Context& ctx, const std::string& host, const std::string& port,
                                 const std::string& path) {
  if (ctx.done()) return common::fail(common::errorf("Get %q: %w", "http://" + host + path, ctx.err()));
  const auto left = ctx.remaining();
  // The time left is taken once and set as the limit for connecting, reading and writing alike.
  const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(left);
  httplib::Client client(host, std::stoi(port));
  client.set_connection_timeout(limit);
  client.set_read_timeout(limit);
  client.set_write_timeout(limit);
  client.set_follow_location(true);
  httplib::Headers headers = {{"User-Agent", "vantri-diagnostics"}};
  auto response = client.Get(path, headers);
  if (!response) {
    return common::fail(common::sprintf("Get %q: %s", "http://" + host + (port == "80" ? "" : ":" + port) + path,
                                        httplib::to_string(response.error())));
  }
  HttpInfo info;
  info.status = common::sprintf("%d %s", response->status, response->reason);
  info.proto = response->version;
  for (const auto& [k, v] : response->headers) info.headers.emplace(k, v);
  info.body = response->body;
  return info;
}

}  // namespace diag::collectors
