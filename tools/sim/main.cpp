// skiffline-sim: a channel-server simulator on loopback for trying the module
// and its hosts against a scenario folder.
#include <httplib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "ApiCatalog.h"
#include "ChannelXml.h"
#include "Faults.h"
#include "RequestLog.h"
#include "Routes.h"
#include "Scenario.h"
#include "SimOptions.h"
#include "ToolOs.h"

namespace {

// The error_code overload turns a missing or unreadable path into false instead of an exception.
bool IsDirectory(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::u8path(path), ec);
}

// The installed scenario beside the program, else the one of the source tree.
std::string DefaultScenario() {
    // The folder and the macro are joined without a separator, so one of them has to supply it.
    std::string dir = toolos::ExecutableDir();
    if (!dir.empty()) {
        std::string installed = dir + SKIFFLINE_SIM_INSTALLED_SCENARIO;
        if (IsDirectory(installed)) return installed;
    }
    return SKIFFLINE_SIM_SOURCE_SCENARIO;
}

int Fail(const std::string& message, int code) {
    std::fprintf(stderr, "skiffline-sim: %s\n", message.c_str());
    return code;
}

}  // namespace

// Whatever can be refused early is checked before the stop thread starts. Exit code 2 means an
// unusable command line, 1 a failed load, bind, channel file or listen, and 0 help, version or a
// requested stop.
int main(int argc, char** argv) {
    toolos::UseBinaryStandardStreams();
    argv = toolos::Utf8Argv(argc, argv);
    sim::SimOptions options;
    std::string error;
    if (!sim::ParseSimOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "skiffline-sim: %s\n%s", error.c_str(), sim::kSimUsage);
        return 2;
    }
    // Help is tested first, so it wins when both flags are given.
    if (options.help) {
        std::fputs(sim::kSimUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("skiffline-sim %s\n", SKIFFLINE_VERSION);
        return 0;
    }
    if (options.scenario.empty()) options.scenario = DefaultScenario();
    sim::Scenario scenario;
    if (!sim::LoadScenario(options.scenario, scenario, error)) return Fail(error, 1);
    sim::ApiCatalog apis;
    if (!options.webApi.empty() && !apis.Load(options.webApi, error)) return Fail(error, 1);

    // Stop requests are taken by one thread, which stops the server.
    toolos::BlockStopSignals();

    sim::Faults faults(options.latencyMs, options.failRate, options.seed);
    sim::RequestLog log;
    sim::Routes routes(scenario, apis, faults, log);
    httplib::Server server;
    routes.Register(server);

    // Cleared so that a bind failure which sets no errno reaches the general message below instead
    // of showing a stale reason.
    errno = 0;
    int port = options.port == 0 ? server.bind_to_any_port("127.0.0.1") : options.port;
    if (port <= 0 || (options.port != 0 && !server.bind_to_port("127.0.0.1", port))) {
        // Saved at once, because building the message may itself change errno.
        int reason = errno;
        return Fail(
            "cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " +
                (reason == EADDRINUSE ? std::string("the port is in use (by another simulator or server?)")
                 : reason == EACCES   ? std::string("not allowed (a port below 1024 needs privileges)")
                 : reason != 0        ? std::string(std::strerror(reason))
                                      : std::string("the port is in use or not allowed")),
            1);
    }
    // Uses the port actually bound: with port 0 the number exists only from here on, which is why
    // the channel file is written after the bind.
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    if (!options.channelXml.empty() &&
        !sim::WriteChannelXml(options.channelXml, base, scenario.settings["channel"], error))
        return Fail(error, 1);

    // Started after the last early return, since destroying a std::thread that was not joined ends
    // the process. The thread inherits the signal mask set above, so it can wait for the stop
    // signals instead of being killed by them.
    std::thread stopper([&server] {
        toolos::WaitForStopSignal();
        server.stop();
    });
    size_t activities = 0, feedback = 0;
    for (const auto& list : scenario.activities) activities += list.second.size();
    for (const auto& list : scenario.feedback) feedback += list.second.size();
    std::printf("skiffline-sim: scenario \"%s\" (%zu activities, %zu feedback, page size %d) from %s\n",
                scenario.name.c_str(), activities, feedback, scenario.pageSize, scenario.folder.c_str());
    if (options.latencyMs > 0 || options.failRate > 0)
        std::printf("skiffline-sim: latency %d ms, fail rate %.2f, seed %u\n", options.latencyMs,
                    options.failRate, options.seed);
    std::printf("listening on %s\n", base.c_str());
    // Output to a pipe is fully buffered, so without the flush a program waiting for the address
    // would not see it while the server runs.
    std::fflush(stdout);
    // Blocks until the stopper calls server.stop() or listening fails; false marks the failure and
    // becomes exit code 1.
    bool served = server.listen_after_bind();
    // The stopper may still wait when listening ended on its own.
    if (!served) pthread_kill(stopper.native_handle(), SIGTERM);
    // The stopper holds a reference to server, so it has to finish before main returns and
    // destroys it.
    stopper.join();
    std::printf("skiffline-sim: stopped after %d receipts\n", routes.ReceiptCount());
    return served ? 0 : 1;
}
