/*
 * Turns the simulator's command line into a SimOptions and holds the help text that describes it.
 * The arguments are walked once, left to right: help and version flags stand alone, every other
 * option takes the argument after it, and whole numbers pass through ToLong with the range of
 * their option. The first bad argument ends the walk with a message, and fields set before it keep
 * their values, so options are of use only after a true result.
 */
#include "SimOptions.h"

#include <cerrno>
#include <cstdlib>

namespace sim {

// The defaults named here are set in SimOptions, so a change there needs one here too.
const char kSimUsage[] =
    "usage: skiffline-sim [--scenario DIR] [--port N] [--latency MS] [--fail-rate P] [--seed N]\n"
    "                     [--webapi FILE] [--channel-xml FILE]\n"
    "Serves a scenario folder as the channel and file servers of every origin on 127.0.0.1: origin 0\n"
    "under /taxBureau, 1 under /kestrel, 4 under /localTaxBureau, file servers under .../files.\n"
    "Prints \"listening on http://127.0.0.1:PORT\", then one line per request. Stops on SIGINT or SIGTERM.\n"
    "\n"
    "Options:\n"
    "  --scenario DIR      the scenario folder (default: the shipped demo scenario)\n"
    "  --port N            port to listen on; 0 (the default) takes a free one\n"
    "  --latency MS        wait this long before every answer\n"
    "  --fail-rate P       answer this share of requests (0 to 1) with a 500 or a cut-off body\n"
    "  --seed N            seed of the fault dice (default 1)\n"
    "  --webapi FILE       take the API paths from this WebAPI.xml\n"
    "  --channel-xml FILE  once listening, point this channel.xml at the simulator\n"
    "  -h, --help          this text\n"
    "  --version           the version\n"
    "\n"
    "Files:\n"
    "  DIR/scenario.json   the scenario: activities, feedback, files and the faults it plays\n"
    "\n"
    "Exit status:\n"
    "  0 stopped on a signal, 1 the scenario, a file given or the port could not be used, 2 usage.\n"
    "\n"
    "Examples:\n"
    "  skiffline-sim --channel-xml module/channel/channel.xml   serve the demo scenario to that module folder\n"
    "  skiffline-sim --fail-rate 0.3 --latency 500            a slow server that fails a third of the time\n";

namespace {

// The whole text must be one decimal number within low and high: "80x" stops at the x and fails.
// Empty text needs its own test, because there end already points at the terminator.
bool ToLong(const std::string& text, long low, long high, long& value) {
    char* end = nullptr;
    // strtol reports overflow only through errno and never clears it, so an older error would fail
    // a good number.
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && errno == 0 && value >= low && value <= high;
}

}  // namespace

bool ParseSimOptions(int argc, char** argv, SimOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            options.help = true;
            continue;
        }
        if (arg == "--version") {
            options.version = true;
            continue;
        }
        // Flags were handled above, so a last argument that gets here has no value to take,
        // whether its name is known or not.
        if (i + 1 >= argc) {
            error = "unknown option or missing value: " + arg;
            return false;
        }
        std::string value = argv[++i];
        long number = 0;
        if (arg == "--scenario") {
            options.scenario = value;
        } else if (arg == "--port") {
            if (!ToLong(value, 0, 65535, number)) return error = "--port takes 0 to 65535", false;
            options.port = static_cast<int>(number);
        } else if (arg == "--latency") {
            if (!ToLong(value, 0, 600000, number)) return error = "--latency takes milliseconds", false;
            options.latencyMs = static_cast<int>(number);
        } else if (arg == "--seed") {
            if (!ToLong(value, 0, 0x7fffffff, number)) return error = "--seed takes a number", false;
            options.seed = static_cast<unsigned>(number);
        } else if (arg == "--fail-rate") {
            char* end = nullptr;
            options.failRate = std::strtod(value.c_str(), &end);
            // Written as a negated range so that "nan", which strtod accepts, is refused too: its
            // comparisons are both false.
            if (value.empty() || *end != '\0' || !(options.failRate >= 0 && options.failRate <= 1))
                return error = "--fail-rate takes a number from 0 to 1", false;
        } else if (arg == "--webapi") {
            options.webApi = value;
        } else if (arg == "--channel-xml") {
            options.channelXml = value;
        } else {
            error = "unknown option: " + arg;
            return false;
        }
    }
    return true;
}

}  // namespace sim
