/*
 * Times UDP round trips by playing both ends in one process. MeasurePingPong opens the two sockets
 * through BoundSocket, runs the answering end on a second thread and sends from the calling
 * thread, one request at a time. Besides the datagrams, the threads share just a stop flag. The
 * clock covers the send and receive loop alone, not the set-up or the join.
 */
#include "PingPong.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zantor::bench {
namespace {

// Blocking receives with a time-out: the fewest calls and wake-ups an exchange can take.
int BoundSocket(const char* address, std::uint16_t port, int timeoutMs) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  // Both ends bind the same port, one on a specific address and one on the wildcard, so reuse has
  // to be set before bind.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Split into whole seconds and microseconds: 200 ms becomes 0 s and 200000 us.
  const timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &sa.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  return fd;
}

}  // namespace

PingPongResult MeasurePingPong(const std::string& deviceAddress, std::uint16_t port, std::size_t requestSize,
                               std::size_t replySize, int exchanges) {
  const int peer = BoundSocket(deviceAddress.c_str(), port, 50);
  const int host = BoundSocket("0.0.0.0", port, 200);
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    std::vector<std::uint8_t> in(1500), out(replySize, 0x5A);
    while (!stop) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      // The 50 ms time-out brings the loop back to test the stop flag; without it the join could
      // wait forever.
      if (::recvfrom(peer, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &len) < 0) continue;
      from.sin_port = htons(port);
      ::sendto(peer, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
  });
  sockaddr_in device{};
  device.sin_family = AF_INET;
  device.sin_port = htons(port);
  ::inet_pton(AF_INET, deviceAddress.c_str(), &device.sin_addr);
  std::vector<std::uint8_t> request(requestSize, 0xA5), reply(1500);
  int done = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < exchanges; ++i) {
    ::sendto(host, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&device), sizeof device);
    // A time-out or a reply of another size is not counted. Replies above the 1500-byte buffer
    // would be cut short and never match.
    if (::recv(host, reply.data(), reply.size(), 0) == static_cast<ssize_t>(replySize)) ++done;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop = true;
  echo.join();
  ::close(peer);
  ::close(host);
  PingPongResult result;
  result.exchangesPerSecond = done / seconds;
  // With nothing done, the divisor 1 avoids dividing by zero.
  result.microsecondsPerExchange = seconds * 1e6 / (done ? done : 1);
  return result;
}

}  // namespace zantor::bench
