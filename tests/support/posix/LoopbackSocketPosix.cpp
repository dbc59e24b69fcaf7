/*
 * Wraps IPv4 TCP sockets as int descriptors, with addresses and ports in host byte order and -1
 * for a failed listen, accept or connect. AcceptFrom takes connections from a listener made by
 * ListenOn, ConnectTo makes the other end, and the remaining functions move data or set options on
 * such a descriptor. The caller owns each returned descriptor and ends it with CloseSocket.
 * Sockets are close-on-exec, so programs started by a test do not hold them open.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LoopbackSocket.h"

namespace testing_support {
namespace {

sockaddr_in Address(uint32_t address, int port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = htonl(address);
    out.sin_port = htons(static_cast<uint16_t>(port));
    return out;
}

}  // namespace

int ListenOn(uint32_t address, int port, int backlog, int& boundPort) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in bound = Address(address, port);
    socklen_t length = sizeof(bound);
    // For port 0 the system picks a free port, which getsockname writes back into bound. With
    // backlog 0 the socket holds its port without listening, so connecting to it is refused.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
        (backlog > 0 && ::listen(fd, backlog) != 0)) {
        ::close(fd);
        return -1;
    }
    boundPort = ntohs(bound.sin_port);
    return fd;
}

int AcceptFrom(int listener, std::string* peerAddress, int* peerPort) {
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) return -1;
    if (peerAddress) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
        *peerAddress = text;
    }
    if (peerPort) *peerPort = ntohs(peer.sin_port);
    return fd;
}

int ConnectTo(uint32_t address, int port, uint32_t fromAddress) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in from = Address(fromAddress, 0), to = Address(address, port);
    // A nonzero fromAddress fixes the source address; its port 0 leaves the source port to the
    // system.
    if ((fromAddress != 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0) ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int WaitReadable(int socket, int timeoutMs) {
    pollfd in{socket, POLLIN, 0};
    int ready = ::poll(&in, 1, timeoutMs);
    // A hang-up or socket error also counts as readable; the next receive then tells which it was.
    return ready < 0 ? -1 : ready > 0 ? 1 : 0;
}

long SendSome(int socket, const void* data, size_t size) {
    // Without MSG_NOSIGNAL, sending to a peer that has gone would raise SIGPIPE and end the test
    // process instead of returning -1.
    return static_cast<long>(::send(socket, data, size, MSG_NOSIGNAL));
}

long RecvSome(int socket, void* data, size_t size) { return static_cast<long>(::recv(socket, data, size, 0)); }

bool RecvExactly(int socket, void* data, size_t size) {
    // TCP may deliver the data in pieces, so MSG_WAITALL waits for the full size. An early end or
    // an error gives a smaller count and so false.
    return ::recv(socket, data, size, MSG_WAITALL) == static_cast<ssize_t>(size);
}

void SetNoDelay(int socket) {
    int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

void SetReceiveTimeout(int socket, int ms) {
    // Split into seconds and microseconds: 1500 ms becomes 1 and 500000. Zero means no limit.
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
}

void ResetOnClose(int socket) {
    // Lingering for zero seconds makes close drop unsent data and reset the connection, so the
    // peer sees an error rather than a normal end.
    linger reset{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
}

void ShutdownSocket(int socket) { ::shutdown(socket, SHUT_RDWR); }
void CloseSocket(int socket) { ::close(socket); }

}  // namespace testing_support
