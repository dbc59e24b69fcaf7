// What skiffline-host says about itself: the whole help (which the man page is
// made from), each command's own help, and a near name for a mistyped command.
#pragma once

#include <string>

namespace host {

extern const char kHostUsage[];

// The help of one command (usage, what it does, its own options); empty when there is no such command.
std::string CommandHelp(const std::string& command);
// The command nearest to a mistyped name (one or two letters off, or a
// prefix of one); empty when none is near.
std::string NearestCommand(const std::string& typed);

}  // namespace host
