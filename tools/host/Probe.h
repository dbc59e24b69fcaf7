// The host's few calls into the network and the file system that have no
// portable standard form: name resolution, a short connection to a server,
// whether a folder takes a new file. Kept in one place, so a port to another
// system replaces this pair only.
#pragma once

#include <string>

namespace host {

struct Endpoint {
    std::string scheme, host;
    int port = 0;
};

// False when the text is not an http or https URL with a host.
bool ParseEndpoint(const std::string& url, Endpoint& endpoint);
// Empty when the name resolves, else why not.
std::string ResolveProblem(const std::string& host);
// Empty when a TCP connection to the endpoint opens within the time, else why not.
std::string ConnectProblem(const Endpoint& endpoint, int timeoutMs);
// Empty when a file can be made (and removed) in the folder, which is created if missing.
std::string WritableProblem(const std::string& folder);
// True when standard output or error (fd 1 or 2) is a terminal.
bool IsTerminal(int fd);
// Sends standard output to the null device (--quiet).
void DiscardStandardOutput();

}  // namespace host
