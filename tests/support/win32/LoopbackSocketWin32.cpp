/*
 * Provides TCP socket helpers over Winsock, with SOCKET handles carried as int and converted at
 * the calls. ListenOn and ConnectTo start Winsock first if needed. ShutdownSocket enters the
 * socket in a set shared between threads, and AcceptFrom and RecvSome look there between short
 * polls, which is how a waiting thread learns of a shutdown made by another. CloseSocket takes the
 * entry out again, so a socket that was shut down must still be closed through it.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <set>

#include "LoopbackSocket.h"

namespace testing_support {
namespace {

// Winsock is started once, on the first socket, and left running.
bool Started() {
    // A static local is initialized once even when several threads arrive together. A failed start
    // is remembered too, and later calls return false without another try.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// The step through unsigned matters in a 64-bit build, where SOCKET is wider than int: a negative
// int would otherwise be sign-extended into a different handle.
SOCKET S(int socket) { return static_cast<SOCKET>(static_cast<unsigned>(socket)); }
int I(SOCKET socket) { return socket == INVALID_SOCKET ? -1 : static_cast<int>(socket); }

sockaddr_in Address(uint32_t address, int port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = htonl(address);
    out.sin_port = htons(static_cast<u_short>(port));
    return out;
}

// Sockets shut down by ShutdownSocket. A Windows shutdown wakes no thread
// blocked in accept, so accepting and receiving wait in short polls and look here.
std::mutex g_shutMutex;
// Guarded by g_shutMutex. An entry lasts from ShutdownSocket to CloseSocket.
std::set<int> g_shut;

bool IsShut(int socket) {
    std::lock_guard<std::mutex> guard(g_shutMutex);
    return g_shut.count(socket) != 0;
}

// Waits until the socket is readable; false once it is shut down.
bool WaitUnlessShut(int socket) {
    for (;;) {
        if (IsShut(socket)) return false;
        WSAPOLLFD in{S(socket), POLLRDNORM, 0};
        // The 50 ms step bounds how late a shutdown is noticed.
        int ready = ::WSAPoll(&in, 1, 50);
        // Only a time-out (0) goes round again. A poll error also returns true, which leaves it to
        // the accept or recv that follows to report the failure.
        if (ready != 0) return true;
    }
}

}  // namespace

int ListenOn(uint32_t address, int port, int backlog, int& boundPort) {
    if (!Started()) return -1;
    SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd == INVALID_SOCKET) return -1;
    // No SO_REUSEADDR: on Windows it lets another socket take a bound port.
    sockaddr_in bound = Address(address, port);
    int length = sizeof(bound);
    // bound goes in with the requested port and comes back with the real one, which differs when
    // port 0 was asked for. A backlog of 0 skips listen and leaves the port merely held.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
        (backlog > 0 && ::listen(fd, backlog) != 0)) {
        ::closesocket(fd);
        return -1;
    }
    boundPort = ntohs(bound.sin_port);
    return I(fd);
}

int AcceptFrom(int listener, std::string* peerAddress, int* peerPort) {
    if (!WaitUnlessShut(listener)) return -1;
    sockaddr_in peer{};
    int length = sizeof(peer);
    SOCKET fd = ::accept(S(listener), reinterpret_cast<sockaddr*>(&peer), &length);
    if (fd == INVALID_SOCKET) return -1;
    if (peerAddress) {
        uint32_t a = ntohl(peer.sin_addr.s_addr);
        *peerAddress = std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
                       std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
    }
    if (peerPort) *peerPort = ntohs(peer.sin_port);
    return I(fd);
}

int ConnectTo(uint32_t address, int port, uint32_t fromAddress) {
    if (!Started()) return -1;
    SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd == INVALID_SOCKET) return -1;
    sockaddr_in from = Address(fromAddress, 0), to = Address(address, port);
    // The source address is bound only when one is given, and its port is left to the system.
    if ((fromAddress != 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0) ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        ::closesocket(fd);
        return -1;
    }
    return I(fd);
}

int WaitReadable(int socket, int timeoutMs) {
    WSAPOLLFD in{S(socket), POLLRDNORM, 0};
    int ready = ::WSAPoll(&in, 1, timeoutMs);
    // Errors and hang-ups count as readable, so the caller finds them with its next receive.
    return ready < 0 ? -1 : ready > 0 ? 1 : 0;
}

long SendSome(int socket, const void* data, size_t size) {
    return ::send(S(socket), static_cast<const char*>(data), static_cast<int>(size), 0);
}

long RecvSome(int socket, void* data, size_t size) {
    // A socket shut down on this side gives 0, just like a normal end by the peer, so callers such
    // as Relay need one check for both.
    if (!WaitUnlessShut(socket)) return 0;
    return ::recv(S(socket), static_cast<char*>(data), static_cast<int>(size), 0);
}

bool RecvExactly(int socket, void* data, size_t size) {
    // MSG_WAITALL holds recv until the whole size has come; a shorter count or an error gives
    // false.
    return ::recv(S(socket), static_cast<char*>(data), static_cast<int>(size), MSG_WAITALL) ==
           static_cast<int>(size);
}

void SetNoDelay(int socket) {
    BOOL on = TRUE;
    ::setsockopt(S(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
}

void SetReceiveTimeout(int socket, int ms) {
    // Winsock takes this option as a DWORD of milliseconds, not as a timeval.
    DWORD limit = static_cast<DWORD>(ms);
    ::setsockopt(S(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof(limit));
}

void ResetOnClose(int socket) {
    // Zero linger time turns closesocket into a reset, and unsent data is dropped.
    linger reset{1, 0};
    ::setsockopt(S(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof(reset));
}

void ShutdownSocket(int socket) {
    {
        // The lock covers the set alone and is released before the system call.
        std::lock_guard<std::mutex> guard(g_shutMutex);
        g_shut.insert(socket);
    }
    ::shutdown(S(socket), SD_BOTH);
}

void CloseSocket(int socket) {
    {
        std::lock_guard<std::mutex> guard(g_shutMutex);
        // Erased before the handle is closed: the system may give the same number to a new socket
        // at once, and a leftover entry would make that one look shut down.
        g_shut.erase(socket);
    }
    ::closesocket(S(socket));
}

}  // namespace testing_support
