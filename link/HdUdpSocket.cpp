/*
 * Wraps IPv4 UDP sockets: the base opens and closes the handle, one subclass sends to a fixed
 * address, the other binds a port and waits with poll. A negative handle marks a dead socket, on
 * which sends, waits and reads return 0 at once. The sender is checked only in ReceiveFrom;
 * Discard and the pending counts take whatever is queued.
 */
#include "link/HdUdpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/Clock.h"
#include "platform/Operator.h"

namespace zantor {

TUDPSocket::TUDPSocket(int isServer) : isServer_(isServer) {
  address_.sin_family = AF_INET;
  handle_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (handle_ >= 0) {
    const int flags = ::fcntl(handle_, F_GETFL, 0);
    ::fcntl(handle_, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(handle_, F_SETFD, FD_CLOEXEC);
  }
}

TUDPSocket::~TUDPSocket() { Close(); }

void TUDPSocket::Close() {
  if (handle_ >= 0) {
    ::shutdown(handle_, SHUT_RDWR);
    ::close(handle_);
    // With -1 here a second Close, such as the destructor's after a failed bind, does nothing.
    handle_ = -1;
  }
}

TClientUDPSocket::TClientUDPSocket(std::string_view address, std::uint16_t port) : TUDPSocket(0) {
  address_.sin_port = htons(port);
  // inet_pton needs zero-terminated text, which a string_view does not promise.
  const std::string text(address);
  if (::inet_pton(AF_INET, text.c_str(), &address_.sin_addr) != 1) address_.sin_addr.s_addr = INADDR_NONE;
}

int TClientUDPSocket::SendTo(std::span<const std::uint8_t> data) {
  if (handle_ < 0) return 0;
  return static_cast<int>(::sendto(handle_, data.data(), data.size(), 0,
                                   reinterpret_cast<const sockaddr*>(&address_), sizeof address_));
}

TServerUDPSocket::TServerUDPSocket(std::uint16_t port, platform::Operator& op, in_addr device) : TUDPSocket(1) {
  address_.sin_port = htons(port);
  address_.sin_addr.s_addr = htonl(INADDR_ANY);
  if (handle_ < 0) return;
  // A simulator on a loopback address holds the same port on this machine.
  if ((ntohl(device.s_addr) >> 24) == IN_LOOPBACKNET) {
    const int on = 1;
    ::setsockopt(handle_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  if (::bind(handle_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0) {
    op.ShowMessage("Can't bind to the socket.");
    Close();
  }
}

int TServerUDPSocket::Pending() const {
  if (handle_ < 0) return 0;
  int bytes = 0;
  if (::ioctl(handle_, FIONREAD, &bytes) != 0) return 0;
  return bytes;
}

int TServerUDPSocket::WaitPending(int timeoutMs) const {
  if (handle_ < 0) return 0;
  pollfd pfd{handle_, POLLIN, 0};
  // poll would wait without limit on a negative time, so that becomes 0.
  if (::poll(&pfd, 1, timeoutMs < 0 ? 0 : timeoutMs) <= 0) return 0;
  return Pending();
}

int TServerUDPSocket::ReceiveFrom(Buffer& buffer, int timeoutMs) {
  if (handle_ < 0) return 0;
  const platform::StopWatch watch;
  for (;;) {
    // Time counts from the start of the call, so dropped datagrams do not extend the wait: with 50
    // ms and a foreign datagram at 20 ms, 30 ms remain.
    const int remaining = timeoutMs - static_cast<int>(watch.ElapsedMs());
    pollfd pfd{handle_, POLLIN, 0};
    if (remaining < 0 || ::poll(&pfd, 1, remaining) <= 0) return 0;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = ::recvfrom(handle_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) continue;
    if (sender_ && from.sin_addr.s_addr != sender_->s_addr) continue;  // not the device
    // An empty datagram is passed over, since 0 tells the caller that nothing came.
    if (n > 0) return static_cast<int>(n);
  }
}

int TServerUDPSocket::Discard(int limit) {
  if (handle_ < 0) return 0;
  // Empty datagrams count here; recv gives -1 once nothing is waiting, which ends the loop.
  int dropped = 0;
  Buffer scratch;
  while (dropped < limit && ::recv(handle_, scratch.data(), scratch.size(), MSG_DONTWAIT) >= 0) ++dropped;
  return dropped;
}

}  // namespace zantor
