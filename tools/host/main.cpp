// skiffline-host: a command-line host of the module. It loads the library
// with dlopen and reaches it through GetChannelProxy and the public headers
// only, as a desktop host does.
#include <clocale>
#include <cstdio>
#include <cstring>

#include "Context.h"
#include "HostHelp.h"
#include "LogFollower.h"
#include "ToolOs.h"
#include "StatusLine.h"

namespace {

// Each value is a bit of its own, so a command's needs combine with | and main tests them one at a
// time with &: kUser | kToken | kModule is 1 + 2 + 8 = 11.
enum Needs { kNothing = 0, kUser = 1, kToken = 2, kMessageId = 4, kModule = 8 };

struct Entry {
    const char* name;
    host::Command run;
    // A sum of Needs bits. main checks them before it calls run, so a command starts with its
    // needs already met.
    int needs;
};

// list works without a token, info without a user, and doctor asks for nothing, so it still runs
// where the module cannot be loaded.
const Entry kCommands[] = {
    {"sync", host::CmdSync, kUser | kToken | kModule},
    {"list", host::CmdList, kUser | kModule},
    {"show", host::CmdShow, kUser | kToken | kMessageId | kModule},
    {"download", host::CmdDownload, kUser | kToken | kMessageId | kModule},
    {"template", host::CmdTemplate, kUser | kToken | kMessageId | kModule},
    {"upload", host::CmdUpload, kUser | kToken | kMessageId | kModule},
    {"history", host::CmdHistory, kUser | kToken | kMessageId | kModule},
    {"receipt", host::CmdReceipt, kUser | kToken | kMessageId | kModule},
    {"read", host::CmdRead, kUser | kToken | kMessageId | kModule},
    {"handle", host::CmdHandle, kUser | kToken | kMessageId | kModule},
    {"sms", host::CmdSms, kUser | kToken | kModule},
    {"period", host::CmdPeriod, kUser | kToken | kMessageId | kModule},
    {"taxpayers", host::CmdTaxpayers, kUser | kToken | kModule},
    {"info", host::CmdInfo, kModule},
    {"doctor", host::CmdDoctor, kNothing},
};

// The message goes to standard error, and with --json also to standard output as an object with ok
// false. Returns the exit code, so that callers can return the call itself.
int UsageError(const host::HostOptions& options, const std::string& message) {
    std::fprintf(stderr, "skiffline-host: %s\n(see skiffline-host --help)\n", message.c_str());
    if (options.json)
        std::printf("%s\n", host::Json::Object().Bool("ok", false).Str("usage", message).Text().c_str());
    return host::kUsage;
}

int UnknownCommand(const host::HostOptions& options, const std::string& command) {
    std::string near = host::NearestCommand(command);
    return UsageError(options, "unknown command " + command + (near.empty() ? "" : " (did you mean " + near + "?)"));
}

// Accepts one to nine digits with no leading zero: "0", "007" and "-5" fail. Nine digits reach
// 999999999 at most, which fits a 32-bit int.
bool IsMessageId(const std::string& text) {
    if (text.empty() || text.size() > 9 || text[0] == '0') return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    toolos::UseBinaryStandardStreams();
    argv = toolos::Utf8Argv(argc, argv);
    host::HostOptions options;
    std::string error;
    if (!host::ParseHostOptions(argc, argv, options, error)) return UsageError(options, error);
    // Help and version are answered before the command is looked up and its needs are checked, so
    // both work with no user, token or loaded module.
    if (options.command == "help" || options.help) {
        // "help CMD" and "CMD --help" give that command's help; plain "help" and "--help" the whole.
        std::string topic = options.command == "help" ? (options.args.empty() ? "" : options.args[0]) : options.command;
        if (topic.empty() || topic == "help") {
            std::fputs(host::kHostUsage, stdout);
            return host::kOk;
        }
        std::string text = host::CommandHelp(topic);
        if (text.empty()) return UnknownCommand(options, topic);
        std::fputs(text.c_str(), stdout);
        return host::kOk;
    }
    if (options.version) {
        std::printf("skiffline-host %s\n", SKIFFLINE_VERSION);
        const std::string library = host::ModuleLibraryPath(options);
        const std::string version = toolos::ModuleVersion(library);
        std::printf("module %s: %s\n", library.c_str(), version.empty() ? "no version found" : version.c_str());
        return host::kOk;
    }
    const Entry* entry = nullptr;
    for (const auto& candidate : kCommands)
        if (options.command == candidate.name) entry = &candidate;
    if (!entry) return UnknownCommand(options, options.command);
    if ((entry->needs & kUser) && options.account.empty())
        return UsageError(options, "no user: give --user ACCOUNT or set SKIFFLINE_USER");
    // A problem with the token is reported ahead of a missing one, as it tells more than "no
    // token" would. It waits until here so that commands without kToken, such as list, run in
    // spite of it.
    if ((entry->needs & kToken) && !options.tokenProblem.empty()) return UsageError(options, options.tokenProblem);
    if ((entry->needs & kToken) && options.token.empty())
        return UsageError(options, "no token: set SKIFFLINE_TOKEN or give --token-file FILE");
    // Only the form of a given id is checked; a missing argument passes this test.
    if ((entry->needs & kMessageId) && !options.args.empty() && !IsMessageId(options.args[0]))
        return UsageError(options, "not a message id: " + options.args[0] +
                                       " (a positive number, as the MESSAGE ID column of list shows)");

    // Quiet: the exit code and the errors on standard error say it all.
    if (options.quiet && !options.json) toolos::DiscardStandardOutput();
    if (options.quiet) host::StatusLine::Silence();
    host::Context context(options);
    if ((entry->needs & kModule) && !context.module.Load(options.moduleDir, options.server, error))
        return context.Fail(error);
    // The block sets the order of the ending: output is flushed, the module unloaded, and only
    // then does the follower go out of scope, so it still exists while the module unloads. code is
    // declared outside to outlive the block.
    int code;
    {
        // With -v the module's lines of this command are shown as they reach its log.
        host::LogFollower follower(context.log, options.verbose);
        code = entry->run(context);
        std::fflush(stdout);
        context.module.Unload();
    }
    return code;
}
