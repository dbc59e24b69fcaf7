#include "HostOptions.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ToolOs.h"

namespace host {

const char kHostUsage[] =
    "usage: skiffline-host [options] COMMAND [ARGS]\n"
    "Loads the module (libskiffline.so, Skiffline.dll) from the module folder and runs one operation for one user.\n"
    "\n"
    "Commands:\n"
    "  sync                      set the user, pull both origins, print every notification\n"
    "  list                      the activities stored in the user's database\n"
    "  show MSGID                one activity with its rules, files, forms and feedback\n"
    "  download MSGID            download the activity's files (--main-page: its main page too)\n"
    "  template MSGID            download and unpack the activity's form templates\n"
    "  upload MSGID FILE...      register and upload files (--form: filled forms; --rule N)\n"
    "  history MSGID             what was uploaded for the activity and what came back\n"
    "  receipt MSGID             send a receipt (--type N, --file ID) and wait for its outcome\n"
    "  read MSGID STATE          store the read state and print the state notification\n"
    "  handle MSGID STATE        store the content (processing) state likewise\n"
    "  sms PHONE TEXT            send a short message (--object TEXT is only logged)\n"
    "  period MSGID              the collection period of the activity's start date\n"
    "  taxpayers [READ HANDLE]   taxpayer numbers with activities in these states (default 0 0)\n"
    "  info                      module folder, database, log and the current user\n"
    "  doctor                    check the module folder, its servers and the user's database\n"
    "MSGID is an activity's message id, the MESSAGE ID column of list.\n"
    "\n"
    "Options (else the environment variable named):\n"
    "  --module-dir DIR      folder holding the module library     SKIFFLINE_MODULE_DIR\n"
    "  --server URL          one server for every origin: URL/taxBureau, URL/kestrel,\n"
    "                        URL/localTaxBureau (file servers: .../files)  SKIFFLINE_SERVER\n"
    "  --user ACCOUNT        the user's account                    SKIFFLINE_USER\n"
    "  --taxpayer NO         taxpayer number (default: the account) SKIFFLINE_TAXPAYER\n"
    "  --group ID, --person ID, --position TEXT                    SKIFFLINE_GROUP, _PERSON, _POSITION\n"
    "  --token-file FILE     file holding the access token         SKIFFLINE_TOKEN_FILE, SKIFFLINE_TOKEN\n"
    "  --app-key-file FILE   file holding the kestrel app key      SKIFFLINE_APP_KEY_FILE, "
    "SKIFFLINE_APP_KEY\n"
    "  --product CODE        product code of this client           SKIFFLINE_PRODUCT_CODE\n"
    "  --area CODE           area code of the user                 SKIFFLINE_AREA_CODE\n"
    "  --pull-mode N         pull mode passed to the module (default 0)\n"
    "  --timeout SECONDS     how long sync waits for the cycle (default 120)\n"
    "  --json                JSON on standard output instead of tables (errors too)\n"
    "  -q, --quiet           print only errors\n"
    "  -v, --verbose         show the module's log lines of the command as they come\n"
    "  -h, --help            this text\n"
    "  --version             the version\n"
    "\n"
    "Exit codes: 0 ok, 1 the operation failed, 2 usage.\n";

namespace {

bool ReadSecretFile(const std::string& path, std::string& out, std::string& error) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in) {
        std::error_code ec;
        error = "cannot read " + path + ": " +
                (std::filesystem::exists(std::filesystem::u8path(path), ec) ? std::strerror(errno) : "no such file");
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    out = content.str();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    return true;
}

bool ToInt(const std::string& text, long low, long high, int& value) {
    char* end = nullptr;
    errno = 0;
    long number = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || number < low || number > high) return false;
    value = static_cast<int>(number);
    return true;
}

}  // namespace

bool ParseHostOptions(int argc, char** argv, HostOptions& o, std::string& error) {
    o.moduleDir = toolos::GetEnv("SKIFFLINE_MODULE_DIR");
    o.server = toolos::GetEnv("SKIFFLINE_SERVER");
    o.account = toolos::GetEnv("SKIFFLINE_USER");
    o.taxpayerNo = toolos::GetEnv("SKIFFLINE_TAXPAYER");
    o.groupId = toolos::GetEnv("SKIFFLINE_GROUP");
    o.personId = toolos::GetEnv("SKIFFLINE_PERSON");
    o.position = toolos::GetEnv("SKIFFLINE_POSITION");
    o.productCode = toolos::GetEnv("SKIFFLINE_PRODUCT_CODE");
    o.areaCode = toolos::GetEnv("SKIFFLINE_AREA_CODE");
    std::string tokenFile = toolos::GetEnv("SKIFFLINE_TOKEN_FILE");
    std::string appKeyFile = toolos::GetEnv("SKIFFLINE_APP_KEY_FILE");

    struct Text {
        const char* flag;
        std::string* target;
    };
    const Text texts[] = {
        {"--module-dir", &o.moduleDir}, {"--server", &o.server},         {"--user", &o.account},
        {"--taxpayer", &o.taxpayerNo},  {"--group", &o.groupId},         {"--person", &o.personId},
        {"--position", &o.position},    {"--product", &o.productCode},   {"--area", &o.areaCode},
        {"--token-file", &tokenFile},   {"--app-key-file", &appKeyFile}, {"--file", &o.fileId},
        {"--object", &o.object}};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            o.help = true;
            continue;
        }
        if (arg == "--version") {
            o.version = true;
            continue;
        }
        if (arg == "--json") {
            o.json = true;
            continue;
        }
        if (arg == "-q" || arg == "--quiet") {
            o.quiet = true;
            continue;
        }
        if (arg == "-v" || arg == "--verbose") {
            o.verbose = true;
            continue;
        }
        if (arg == "--form") {
            o.form = true;
            continue;
        }
        if (arg == "--main-page") {
            o.mainPage = true;
            continue;
        }
        if (arg == "--token") {
            error = "a token is never taken from the command line: use SKIFFLINE_TOKEN or --token-file";
            return false;
        }
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            if (i + 1 >= argc) {
                error = "missing value after " + arg;
                return false;
            }
            std::string value = argv[++i];
            bool known = false;
            for (const auto& text : texts)
                if (arg == text.flag) {
                    *text.target = value;
                    known = true;
                }
            if (known) continue;
            if (arg == "--pull-mode" && ToInt(value, -1000000, 1000000, o.pullMode)) continue;
            if (arg == "--timeout" && ToInt(value, 1, 86400, o.timeoutSeconds)) continue;
            if (arg == "--type" && ToInt(value, -2147483647L, 2147483647L, o.receiptType)) continue;
            if (arg == "--rule" && ToInt(value, 0, 0x7fffffff, o.rule)) continue;
            error = arg == "--pull-mode" || arg == "--timeout" || arg == "--type" || arg == "--rule"
                        ? "bad number after " + arg + ": " + value
                        : "unknown option " + arg;
            return false;
        }
        if (o.command.empty())
            o.command = arg;
        else
            o.args.push_back(arg);
    }
    o.token = toolos::GetEnv("SKIFFLINE_TOKEN");
    // Not a usage error: doctor and info go on and tell it.
    if (!tokenFile.empty()) ReadSecretFile(tokenFile, o.token, o.tokenProblem);
    o.appKey = toolos::GetEnv("SKIFFLINE_APP_KEY");
    if (!appKeyFile.empty() && !ReadSecretFile(appKeyFile, o.appKey, error)) return false;
    if (!o.help && !o.version && o.command.empty()) {
        error = "no command given";
        return false;
    }
    return true;
}

}  // namespace host
