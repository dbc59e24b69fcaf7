// TCP on loopback addresses for the tests' own raw servers and relays.
// Sockets are ints (valid when >= 0) on every platform; Windows sockets are
// started on first use. Addresses are IPv4 in host order (0x7F000001 is
// 127.0.0.1).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace testing_support {

constexpr uint32_t kLoopback = 0x7F000001u;

// A socket bound to address:port (0: any free port), listening when backlog > 0;
// -1 on failure. boundPort gets the port.
int ListenOn(uint32_t address, int port, int backlog, int& boundPort);
// The next connection, with the peer's dotted address and port; -1 once the listener is shut down.
int AcceptFrom(int listener, std::string* peerAddress = nullptr, int* peerPort = nullptr);
// A connection to address:port, from fromAddress when it is not 0; -1 on failure.
int ConnectTo(uint32_t address, int port, uint32_t fromAddress = 0);
// 1 when there is something to read (or the peer closed), 0 on time-out, -1 on error.
int WaitReadable(int socket, int timeoutMs);
// One send or receive (never a SIGPIPE); the byte count, 0 at the peer's end, < 0 on error.
long SendSome(int socket, const void* data, size_t size);
long RecvSome(int socket, void* data, size_t size);
// Receives exactly size bytes; false when the peer ends first.
bool RecvExactly(int socket, void* data, size_t size);
void SetNoDelay(int socket);
void SetReceiveTimeout(int socket, int ms);
// Closing then sends a reset instead of an orderly end.
void ResetOnClose(int socket);
// Ends both directions; a thread blocked in AcceptFrom or RecvSome returns.
void ShutdownSocket(int socket);
void CloseSocket(int socket);
// Relays bytes both ways until one side ends, 5 s pass without a byte, or stop is set.
void Relay(int a, int b, const std::atomic<bool>& stop);

}  // namespace testing_support
