/*
 * Fills HostOptions in three stages whose order decides which source wins: environment variables
 * first, then the command line over them, then the secrets, whose files are read once their final
 * paths are known. The first argument that is not an option becomes the command and later ones its
 * arguments, so options may stand before, between or after them. A false return comes with error
 * set; a token file that cannot be read is instead noted in tokenProblem and parsing succeeds.
 */
#include "HostOptions.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ToolOs.h"

namespace host {

namespace {

// On failure out is left as it was, so a secret already taken from the environment survives an
// unreadable file.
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
    // Trailing line ends and spaces are cut, since editors usually end a file with a newline: "abc
    // \r\n" becomes "abc". Leading blanks and tabs are kept.
    out = content.str();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    return true;
}

// Accepts a whole decimal number from low to high and leaves value alone otherwise. The end check
// refuses "12x", errno catches overflow, and the empty test is needed because strtol on "" also
// stops at the terminator. Each range used below fits an int, so the cast loses nothing.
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
    // The two file flags point at locals: only paths are collected here, so a repeated flag opens
    // just the last file named.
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
        // Must come before the general "--" branch, which would consume the next argument and
        // report an unknown option.
        if (arg == "--token") {
            error = "a token is never taken from the command line: use SKIFFLINE_TOKEN or --token-file";
            return false;
        }
        // A bare "--" and unlisted single-dash words such as "-5" do not enter here; they count as
        // command or argument.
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
            // A number option arrives here only when ToInt refused its value, so "--timeout 0" is
            // reported as a bad number, not as an unknown option.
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
    // The file is read after the variable and replaces it when both are given.
    o.token = toolos::GetEnv("SKIFFLINE_TOKEN");
    // Not a usage error: doctor and info go on and tell it.
    if (!tokenFile.empty()) ReadSecretFile(tokenFile, o.token, o.tokenProblem);
    o.appKey = toolos::GetEnv("SKIFFLINE_APP_KEY");
    // Unlike the token, an unreadable app key file ends parsing with an error.
    if (!appKeyFile.empty() && !ReadSecretFile(appKeyFile, o.appKey, error)) return false;
    // Help and version requests are complete without a command.
    if (!o.help && !o.version && o.command.empty()) {
        error = "no command given";
        return false;
    }
    return true;
}

}  // namespace host
