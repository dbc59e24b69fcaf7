// skiffline-host: a command-line host of the module. It loads the library
// with dlopen and reaches it through GetChannelProxy and the public headers
// only, as a desktop host does.
#include <clocale>
#include <cstdio>
#include <cstring>

#include "Context.h"
#include "ToolOs.h"

namespace {

struct Entry {
    const char* name;
    host::Command run;
    bool needsToken;
};

const Entry kCommands[] = {
    {"sync", host::CmdSync, true},
    {"list", host::CmdList, false},
    {"show", host::CmdShow, true},
    {"download", host::CmdDownload, true},
    {"template", host::CmdTemplate, true},
    {"upload", host::CmdUpload, true},
    {"history", host::CmdHistory, true},
    {"receipt", host::CmdReceipt, true},
    {"read", host::CmdRead, true},
    {"handle", host::CmdHandle, true},
    {"sms", host::CmdSms, true},
    {"period", host::CmdPeriod, true},
    {"taxpayers", host::CmdTaxpayers, true},
    {"info", host::CmdInfo, false},
};

int UsageError(const std::string& message) {
    std::fprintf(stderr, "skiffline-host: %s\n(see skiffline-host --help)\n", message.c_str());
    return host::kUsage;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    toolos::UseBinaryStandardStreams();
    argv = toolos::Utf8Argv(argc, argv);
    host::HostOptions options;
    std::string error;
    if (!host::ParseHostOptions(argc, argv, options, error)) return UsageError(error);
    if (options.help) {
        std::fputs(host::kHostUsage, stdout);
        return host::kOk;
    }
    if (options.version) {
        std::printf("skiffline-host %s\n", SKIFFLINE_VERSION);
        return host::kOk;
    }
    const Entry* entry = nullptr;
    for (const auto& candidate : kCommands)
        if (options.command == candidate.name) entry = &candidate;
    if (!entry) return UsageError("unknown command " + options.command);
    if (options.account.empty() && std::strcmp(entry->name, "info") != 0)
        return UsageError("no user: give --user ACCOUNT or set SKIFFLINE_USER");
    if (entry->needsToken && options.token.empty())
        return UsageError("no token: set SKIFFLINE_TOKEN or give --token-file FILE");

    host::Context context(options);
    if (!context.module.Load(options.moduleDir, options.server, error)) {
        std::fprintf(stderr, "skiffline-host: %s\n", error.c_str());
        return host::kFailed;
    }
    int code = entry->run(context);
    std::fflush(stdout);
    context.module.Unload();
    return code;
}
