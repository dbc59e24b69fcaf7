// An authenticated request to a channel server, as the module's activity
// pull sends it (the user's token in "user_auth"), whose reply is only read:
// doctor tells from it whether a sync would be answered.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace host {

struct ChannelAnswer {
    bool ok = false;
    std::string detail;  // what came back, in words
    std::string hint;    // what to do about it, when not ok
};

using Params = std::vector<std::pair<std::string, std::string>>;

// GET url (http only) with the token and the parameters; a reply is ok when
// it is a channel envelope whose head code is "00000000".
ChannelAnswer AskChannel(const std::string& url, const std::string& token, const Params& params,
                         int timeoutMs);

}  // namespace host
