// What every command works with: the settings, the loaded module, the
// handler, the module's log and the output mode, with the steps the
// commands share (setting the user, reading an activity, reporting a
// failure with what the module logged meanwhile).
#pragma once

#include <cstdio>
#include <string>

#include "HostHandler.h"
#include "HostOptions.h"
#include "ModuleLoader.h"
#include "ModuleLog.h"
#include "Output.h"

namespace host {

enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2 };

struct Context {
    HostOptions& options;
    // The handler outlives the module, which is released first.
    HostHandler handler;
    ModuleLog log;
    ModuleLoader module;

    explicit Context(HostOptions& o) : options(o) {}
    IChannelProxy& Proxy() const { return *module.Proxy(); }
    std::wstring Account() const;
    std::wstring Taxpayer() const;  // the account when none was given

    // Slot 0 with the settings' user; false after reporting why.
    bool SetUser();
    // Slot 17; false after reporting the failure.
    bool ReadActivity(const std::string& messageId, CActivity& activity);
    // The user's database path (slot 1), empty when there is none.
    std::string DatabasePath();
    // Prints "skiffline-host: <what>" and the module's failure lines of this
    // command; under --json, when nothing was printed yet, a JSON object with
    // the error on standard output too. Returns kFailed.
    int Fail(const std::string& what) const;
    int Usage(const std::string& what) const;
    // A warning on standard error ("skiffline-host: warning: ..."), unless --quiet.
    void Warn(const std::string& what) const;
    // Prints text on standard output (the JSON or the tables).
    void Emit(const std::string& text) const {
        emitted = true;
        std::fputs(text.c_str(), stdout);
    }
    mutable bool emitted = false;
};

using Command = int (*)(Context&);

int CmdSync(Context& c);
int CmdList(Context& c);
int CmdShow(Context& c);
int CmdDownload(Context& c);
int CmdTemplate(Context& c);
int CmdUpload(Context& c);
int CmdHistory(Context& c);
int CmdReceipt(Context& c);
int CmdRead(Context& c);
int CmdHandle(Context& c);
int CmdSms(Context& c);
int CmdPeriod(Context& c);
int CmdTaxpayers(Context& c);
int CmdInfo(Context& c);
int CmdDoctor(Context& c);

// "1 activity", "2 activities".
std::string Counted(size_t count, const char* one, const char* many);
// True when the user's database (read-only) holds the message id; false with a reason otherwise.
bool StoredMessage(const std::string& database, const std::string& messageId, std::string& reason);

// The JSON of an activity summary, and a table of them.
std::string ActivityJson(const ActivitySummary& activity);
void PrintActivities(const std::vector<ActivitySummary>& activities);

}  // namespace host
