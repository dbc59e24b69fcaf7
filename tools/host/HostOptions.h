// Settings of skiffline-host: flags, else environment variables. Secrets (the
// token and the app key) come only from the environment or from files, so
// they never show in a process list or a shell history.
#pragma once

#include <string>
#include <vector>

namespace host {

struct HostOptions {
    std::string command;
    std::vector<std::string> args;  // the command's own arguments, in order
    std::string moduleDir;          // --module-dir, SKIFFLINE_MODULE_DIR
    std::string server;             // --server, SKIFFLINE_SERVER
    std::string account;            // --user, SKIFFLINE_USER
    std::string taxpayerNo;         // --taxpayer, SKIFFLINE_TAXPAYER
    std::string groupId, personId, position;
    std::string token;        // SKIFFLINE_TOKEN or --token-file / SKIFFLINE_TOKEN_FILE
    std::string tokenProblem; // why the token file could not be read (the commands that need it stop)
    std::string appKey;       // SKIFFLINE_APP_KEY or --app-key-file / SKIFFLINE_APP_KEY_FILE
    std::string productCode;  // --product, SKIFFLINE_PRODUCT_CODE
    std::string areaCode;     // --area, SKIFFLINE_AREA_CODE
    int pullMode = 0;
    int timeoutSeconds = 120;
    bool json = false;
    bool quiet = false;    // -q: errors only
    bool verbose = false;  // -v: the module's log lines as they come
    bool help = false;
    bool version = false;
    // Command flags.
    bool form = false;      // upload: collected forms instead of common files
    bool mainPage = false;  // download: the main page as well
    int receiptType = 1;    // receipt --type
    std::string fileId;     // receipt --file
    std::string object;     // sms --object
    int rule = -1;          // upload --rule
};

// False with a message when the command line cannot be used (exit code 2).
bool ParseHostOptions(int argc, char** argv, HostOptions& options, std::string& error);

}  // namespace host
