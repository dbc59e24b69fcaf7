// What doctor asks of a server address and a folder: an http(s) URL taken
// apart, whether a folder takes a new file. Name resolution and connections
// are the tools' OS seam (ToolOs.h).
#pragma once

#include <string>

namespace host {

struct Endpoint {
    std::string scheme, host;
    int port = 0;
};

// False when the text is not an http or https URL with a host.
bool ParseEndpoint(const std::string& url, Endpoint& endpoint);
// Empty when a file can be made (and removed) in the folder, which is created if missing.
std::string WritableProblem(const std::string& folder);

}  // namespace host
