// The lab's web host: answers every HTTP request on the given address and
// port with the source address it sees, one line of plain text.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Reads the request head, bounded in size and by the socket's receive timeout.
void readRequestHead(int fd) {
  std::string head;
  char buf[1024];
  // The whole text gathered so far is searched, so a blank line split between two reads is still
  // found. The size is tested before a read, so head can grow to at most 1023 bytes past 16384.
  while (head.size() < 16384 && head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
}

void answer(int fd, const sockaddr_in& peer) {
  // main() serves one client at a time, so a blocked read or send gives up after two seconds and
  // lets the next client in.
  const timeval timeout{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  // The content is ignored, but it has to be read: closing a TCP socket with unread input can
  // reset the connection and lose the reply.
  readRequestHead(fd);
  char address[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
  // The newline counts towards Content-Length: an address of eight characters gives 9.
  const std::string body = std::string(address) + "\n";
  const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  (void)send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lab-web ADDRESS PORT\n");
    return 2;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  if (inet_pton(AF_INET, argv[1], &local.sin_addr) != 1) {
    std::fprintf(stderr, "lab-web: not an IPv4 address: %s\n", argv[1]);
    return 2;
  }
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  // Takes effect only if set before bind(); it lets a restarted server reuse the port while old
  // connections are in TIME_WAIT.
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      listen(listener, 16) != 0) {
    std::perror("lab-web: listen");
    return 1;
  }
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer(fd, peer);
    close(fd);
  }
}
