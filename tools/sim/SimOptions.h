// Command line of skiffline-sim.
#pragma once

#include <string>

namespace sim {

struct SimOptions {
    std::string scenario;
    int port = 0;  // 0: a free port, printed
    int latencyMs = 0;
    double failRate = 0;
    unsigned seed = 1;
    std::string webApi;      // a WebAPI.xml to take the paths from
    std::string channelXml;  // a channel.xml to point at the simulator
    bool help = false;
    bool version = false;
};

extern const char kSimUsage[];

// False with a message for a command line that cannot be used.
bool ParseSimOptions(int argc, char** argv, SimOptions& options, std::string& error);

}  // namespace sim
