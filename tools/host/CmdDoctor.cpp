// doctor: checks a module folder and a user the way a support engineer
// would, one line per finding: ok, a warning (a sync runs but leaves
// something out) or a problem (a sync would fail), with a hint. Each check
// is a small function in the table below with a stable id; a check whose
// ground is missing (no module folder, no channel.xml, a server that does
// not answer) leaves it to the finding that names that cause.

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <sstream>

#include "ChannelCheck.h"
#include "Context.h"
#include "ModuleLoader.h"
#include "Probe.h"
#include "ToolOs.h"
#include "UserDatabase.h"

namespace host {
namespace {

enum class Level { Ok, Warning, Problem };

struct Finding {
    std::string id, name;
    Level level = Level::Ok;
    std::string detail, hint;
};

// What the checks learn as they go, so a later one can leave a known cause alone.
struct Subject {
    const HostOptions& options;
    std::string moduleDir;  // ends with "/"
    bool moduleMissing = false;
    bool channelXml = false;
    std::map<std::string, bool> reached;  // "host:port" -> connected
};

using Check = std::vector<Finding> (*)(Subject&);

Finding Ok(const std::string& id, const std::string& name, const std::string& detail) {
    return Finding{id, name, Level::Ok, detail, ""};
}
Finding Problem(const std::string& id, const std::string& name, const std::string& detail,
                const std::string& hint) {
    return Finding{id, name, Level::Problem, detail, hint};
}
Finding Warning(const std::string& id, const std::string& name, const std::string& detail,
                const std::string& hint) {
    return Finding{id, name, Level::Warning, detail, hint};
}

// The error_code overload returns false instead of throwing, so a path that the system cannot
// examine counts as missing.
bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::u8path(path), ec);
}

// By UTF-8 name: the parser's own file opening takes a narrow name in the
// ANSI code page on Windows.
pugi::xml_parse_result LoadXml(pugi::xml_document& document, const std::string& path) {
    // Binary mode keeps Windows from translating line ends, so the byte offset that
    // DeploymentFiles reports for a parse error matches the file on disk.
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in) {
        pugi::xml_parse_result failed;
        failed.status = pugi::status_file_not_found;
        return failed;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const std::string bytes = text.str();
    // load_buffer parses a copy of its own, so the document stays usable after the local bytes are
    // gone. An empty file reaches this as an empty buffer and comes back as a failed parse.
    return document.load_buffer(bytes.data(), bytes.size());
}

// Empty when every line is blank, a comment, a [section] or key=value.
std::string IniProblem(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path));
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // Skipping the three bytes of a UTF-8 byte order mark lets a first line such as a marked
        // [section] pass, and skipping \r makes the blank lines of a CRLF file count as blank.
        size_t first = line.find_first_not_of(" \t\r\xEF\xBB\xBF");
        if (first == std::string::npos || line[first] == ';' || line[first] == '#') continue;
        // A line that opens with [ needs a closing ], any other line needs an = somewhere. So
        // "port=80" passes, while "[main" and "port 80" are each reported with their line number,
        // counted from 1.
        if (line[first] == '[' ? line.find(']') == std::string::npos : line.find('=') == std::string::npos)
            return "line " + std::to_string(number) + " is neither a [section] nor key=value";
    }
    return "";
}

std::vector<Finding> LibraryPresent(Subject& s) {
    const char* name = "module library";
    if (!Exists(s.moduleDir)) {
        s.moduleMissing = true;
        return {Problem("module.folder", "module folder", s.moduleDir + " does not exist",
                        "give the module folder with --module-dir or SKIFFLINE_MODULE_DIR")};
    }
    std::string library = s.moduleDir + toolos::ModuleFileName();
    if (!Exists(library))
        return {Problem("module.library", name, library + " is missing",
                        "give the module folder with --module-dir or SKIFFLINE_MODULE_DIR")};
    std::string version = toolos::ModuleVersion(library);
    return {Ok("module.library", name,
               library + (version.empty() ? " (it says no version)" : ", version " + version))};
}

std::vector<Finding> DeploymentFiles(Subject& s) {
    if (s.moduleMissing) return {};
    const char* files[] = {"channel/channel.xml",  "channel/WebAPI.xml",      "channel/ChannelSQL.xml",
                           "channel/Larkspur.ini", "config/BusinessType.xml", "config/Ledgerhall.ini",
                           "data/content.db"};
    std::vector<Finding> problems;
    for (const char* file : files) {
        std::string path = s.moduleDir + file;
        std::string name = std::string("deployment file ") + file;
        std::string id = std::string("module.file.") + file;
        if (!Exists(path)) {
            problems.push_back(
                Problem(id, name, path + ": no such file", "copy it from the installed module folder"));
            continue;
        }
        std::string text = path.substr(path.size() - 4);
        std::string problem;
        if (text == ".xml") {
            pugi::xml_document document;
            pugi::xml_parse_result parsed = LoadXml(document, path);
            if (!parsed)
                problem = std::string(parsed.description()) + " at byte " + std::to_string(parsed.offset);
        } else if (text == ".ini") {
            problem = IniProblem(path);
        }
        if (!problem.empty())
            problems.push_back(Problem(id, name, "not readable: " + problem, "mend or replace " + path));
        else if (std::string(file) == "channel/channel.xml")
            s.channelXml = true;
    }
    if (!problems.empty()) return problems;
    return {Ok("module.files", "deployment files",
               std::to_string(sizeof files / sizeof *files) + " present and parsed")};
}

// The module writes beside itself (channel/AbnormalFormData.ini); where it
// cannot, it keeps that file under the data root's common folder instead.
std::vector<Finding> ModuleWritable(Subject& s) {
    if (s.moduleMissing || !Exists(s.moduleDir + "channel")) return {};
    const char* name = "module folder";
    std::string problem = WritableProblem(s.moduleDir + "channel/");
    if (problem.empty()) return {Ok("module.writable", name, s.moduleDir + "channel/ is writable")};
    return {Warning("module.writable", name, s.moduleDir + "channel/: " + problem,
                    "the module keeps channel/AbnormalFormData.ini in " + SystemRoot() +
                        "quarvel/common/channel/ instead; nothing to do unless that is unexpected")};
}

struct OriginPlace {
    const char* element;
    int origin;
};
const OriginPlace kOrigins[] = {{"taxBureau", 0}, {"kestrel", 1}, {"localTaxBureau", 4}};

// The address of an origin's server in channel.xml, or with --server the one every origin gets.
std::string ServerAddress(const Subject& s, const char* origin, const char* kind) {
    if (!s.options.server.empty()) {
        std::string base = s.options.server;
        while (!base.empty() && base.back() == '/') base.pop_back();
        // kind is turned into a string so that the text is compared, not the two pointers.
        return base + "/" + origin + (std::string(kind) == "fileServer" ? "/files" : "");
    }
    pugi::xml_document document;
    if (!LoadXml(document, s.moduleDir + "channel/channel.xml")) return "";
    // In pugixml a missing child or attribute gives an empty handle that can be asked further, so
    // any gap in this chain ends as an empty string. ServerFinding reports that as "no address",
    // the same as for a file that did not load.
    return document.child("root").child(origin).child(kind).attribute("addr").as_string();
}

std::vector<Finding> TrailingSlashes(Subject& s) {
    if (!s.channelXml || !s.options.server.empty()) return {};
    std::vector<Finding> findings;
    for (const auto& o : kOrigins)
        for (const char* kind : {"channelServer", "fileServer"}) {
            std::string address = ServerAddress(s, o.element, kind);
            if (!address.empty() && address.back() == '/')
                findings.push_back(
                    Problem(std::string("channel.slash.") + std::to_string(o.origin) + "." + kind,
                            std::string("channel.xml ") + o.element + "/" + kind,
                            address + " ends with \"/\", so every request path gets \"//\"",
                            "remove the trailing \"/\" in channel.xml, as its comment says"));
        }
    return findings;
}

std::string ServerId(int origin, bool channel) {
    return "server." + std::to_string(origin) + (channel ? ".channel" : ".files");
}

Finding ServerFinding(Subject& s, const std::string& id, const std::string& name, const std::string& url) {
    const std::string where = "channel.xml (or give --server URL)";
    Endpoint endpoint;
    if (url.empty()) return Problem(id, name, "no address", "set it in " + where);
    if (!ParseEndpoint(url, endpoint))
        return Problem(id, name, url + " is not an http(s) URL", "mend it in " + where);
    const std::string invalid = ".invalid";
    if (endpoint.host.size() >= invalid.size() &&
        endpoint.host.compare(endpoint.host.size() - invalid.size(), invalid.size(), invalid) == 0)
        return Problem(id, name, endpoint.host + " is a .invalid placeholder, not a server",
                       "put the real server's address in " + where);
    const std::string key = endpoint.host + ":" + std::to_string(endpoint.port);
    auto known = s.reached.find(key);
    if (known != s.reached.end()) {
        // Told once, by the first server at this address.
        if (!known->second) return Finding{"", "", Level::Ok, "", ""};
        return Ok(id, name, url + " answers");
    }
    std::string problem = toolos::ResolveProblem(endpoint.host);
    if (!problem.empty()) {
        s.reached[key] = false;
        return Problem(id, name, "could not resolve " + endpoint.host + ": " + problem,
                       "check the name and this machine's DNS");
    }
    problem = toolos::ConnectProblem(endpoint.host, endpoint.port, 2000);
    s.reached[key] = problem.empty();
    if (!problem.empty())
        return Problem(id, name, "could not connect to " + key + ": " + problem,
                       "is the server up, and is a proxy or firewall in the way? (every server at " + key +
                           " is meant)");
    return Ok(id, name, url + " answers");
}

std::vector<Finding> Servers(Subject& s) {
    if (s.options.server.empty() && !s.channelXml) return {};
    std::vector<Finding> findings;
    for (const auto& o : kOrigins)
        for (bool channel : {true, false}) {
            Finding f = ServerFinding(s, ServerId(o.origin, channel),
                                      std::string(channel ? "channel server" : "file server") +
                                          " of origin " + std::to_string(o.origin),
                                      ServerAddress(s, o.element, channel ? "channelServer" : "fileServer"));
            if (!f.id.empty()) findings.push_back(f);
        }
    return findings;
}

// The activity list's parameters as the module sends them: the taxpayer for
// the tax bureaus, the application's credentials for the kestrel platform.
Params ListParams(const HostOptions& o, int origin) {
    Params params = {{"offset", "0"}, {"terminal", "0"}};
    if (origin != 1) {
        params.insert(params.end(), {{"nsrsbh", o.taxpayerNo.empty() ? o.account : o.taxpayerNo},
                                     {"groupId", ""},
                                     {"personId", ""},
                                     {"position", ""}});
        return params;
    }
    size_t bar = o.appKey.find('|');
    std::string stamp =
        bar == std::string::npos ? std::to_string(std::time(nullptr)) + "000" : o.appKey.substr(bar + 1);
    params.insert(params.end(), {{"locationCode", o.areaCode},
                                 {"appKey", o.appKey.substr(0, bar)},
                                 {"appId", "06183925740361"},
                                 {"timestamp", stamp}});
    return params;
}

// What a sync would be told: the user's token on the activity-list request of each origin that answers.
std::vector<Finding> Authentication(Subject& s) {
    if (s.options.server.empty() && !s.channelXml) return {};
    if (s.options.account.empty()) return {};
    if (!s.options.tokenProblem.empty())
        return {Problem("token", "token", s.options.tokenProblem,
                        "give a readable --token-file or SKIFFLINE_TOKEN")};
    if (s.options.token.empty())
        return {Warning("token", "token", "none given, so the servers were not asked with it",
                        "set SKIFFLINE_TOKEN or give --token-file FILE")};
    std::vector<Finding> findings;
    pugi::xml_document api;
    LoadXml(api, s.moduleDir + "channel/WebAPI.xml");
    for (const auto& o : kOrigins) {
        std::string address = ServerAddress(s, o.element, "channelServer");
        Endpoint endpoint;
        if (!ParseEndpoint(address, endpoint)) continue;
        auto reached = s.reached.find(endpoint.host + ":" + std::to_string(endpoint.port));
        if (reached == s.reached.end() || !reached->second) continue;
        if (o.origin == 1 && s.options.appKey.empty()) continue;  // not pulled; the app key warning says so
        const char* apiId = o.origin == 1 ? "GET_ACTIVITYLIST_V2" : "GET_ACTIVITYLIST_V1";
        std::string path =
            api.child("apis").find_child_by_attribute("row", "id", apiId).attribute("value").as_string();
        std::string id = "auth." + std::to_string(o.origin);
        std::string name = "sign-in at origin " + std::to_string(o.origin);
        if (path.empty()) {
            findings.push_back(
                Problem(id, name, std::string("WebAPI.xml has no ") + apiId, "restore WebAPI.xml"));
            continue;
        }
        ChannelAnswer answer =
            AskChannel(address + path, s.options.token, ListParams(s.options, o.origin), 5000);
        findings.push_back(answer.ok ? Ok(id, name, answer.detail)
                                     : Problem(id, name, answer.detail, answer.hint));
    }
    return findings;
}

std::vector<Finding> KestrelIdentity(Subject& s) {
    std::vector<Finding> findings;
    if (s.options.productCode.empty())
        findings.push_back(Warning("settings.product", "product code",
                                   "none given: kestrel activities meant for a product are not announced",
                                   "give --product CODE or set SKIFFLINE_PRODUCT_CODE"));
    if (s.options.areaCode.empty())
        findings.push_back(Warning("settings.area", "area code",
                                   "none given: kestrel activities are pulled without one",
                                   "give --area CODE or set SKIFFLINE_AREA_CODE"));
    if (s.options.appKey.empty())
        findings.push_back(Warning("settings.appkey", "app key",
                                   "no app key: the kestrel activity list is not pulled",
                                   "set SKIFFLINE_APP_KEY or give --app-key-file FILE"));
    if (findings.empty())
        findings.push_back(Ok("settings", "origin 1 settings", "product code, area code and app key given"));
    return findings;
}

std::vector<Finding> Folders(Subject&) {
    std::vector<Finding> findings;
    std::string logFolder = ModuleLogPath();
    logFolder.resize(logFolder.rfind('/') + 1);
    const std::string root = SystemRoot() + "quarvel/";
    const std::pair<std::string, std::string> folders[] = {{"data root", root}, {"log folder", logFolder}};
    for (const auto& folder : folders) {
        std::string id = folder.first == "data root" ? "data.root" : "log.folder";
        std::string problem = WritableProblem(folder.second);
        findings.push_back(problem.empty()
                               ? Ok(id, folder.first, folder.second + " is writable")
                               : Problem(id, folder.first, folder.second + ": " + problem,
                                         "fix its owner or permissions, or set SKIFFLINE_SYSTEM_ROOT"));
    }
    long long free = FreeBytes(root);
    if (free < 0)
        findings.push_back(Warning("data.space", "free space", "unknown under " + root, "check the disk"));
    else if (free < kFullBelow)
        findings.push_back(Problem("data.space", "free space",
                                   "the disk holding " + root + " is full (" + FreeSpaceText(free) + ")",
                                   "free space on it: the module cannot store what it pulls"));
    else if (free < kLowBelow)
        findings.push_back(
            Warning("data.space", "free space",
                    "the disk holding " + root + " is nearly full (" + FreeSpaceText(free) + ")",
                    "free space on it before downloads fill it"));
    else
        findings.push_back(Ok("data.space", "free space", FreeSpaceText(free) + " under " + root));
    return findings;
}

std::vector<Finding> UserDatabase(Subject& s) {
    const char* name = "user database";
    if (s.options.account.empty())
        return {Ok("database", name, "not checked (no user given: --user ACCOUNT)")};
    std::string path = UserDatabasePath(s.options.account);
    std::vector<Finding> findings;
    for (const auto& aside : SetAsideCopies(path))
        findings.push_back(Warning("database.aside", "damaged database set aside",
                                   "the module found the database damaged and moved it to " + aside,
                                   "keep it for support; the user's data was pulled again from the start"));
    if (!Exists(path)) {
        findings.push_back(Ok("database", name, path + " not made yet (the first sync makes it)"));
        return findings;
    }
    std::string result = QuickCheck(path);
    if (result == "ok") {
        const int waiting = WaitingReceipts(path);
        std::string outbox =
            waiting < 0
                ? ""
                : "; " + Counted(static_cast<size_t>(waiting), "receipt", "receipts") + " waiting to be sent";
        findings.push_back(Ok("database", name, path + " passes its quick check" + outbox));
        return findings;
    }
    long long free = FreeBytes(path);
    bool disk = result.find("disk I/O error") != std::string::npos ||
                result.find("disk is full") != std::string::npos;
    if (disk && free >= 0 && free < kFullBelow)
        findings.push_back(Problem("database", name,
                                   path + ": the disk is full (" + FreeSpaceText(free) + "): " + result,
                                   "free space on the disk; the database is not known to be damaged"));
    else if (disk)
        findings.push_back(Problem("database", name, path + " could not be read from the disk: " + result,
                                   "check the disk; the database is not known to be damaged"));
    else
        findings.push_back(
            Problem("database", name, path + ": " + result,
                    "the module sets a damaged database aside at the next sync; keep a copy for support"));
    return findings;
}

const Check kChecks[] = {LibraryPresent, DeploymentFiles, ModuleWritable, TrailingSlashes, Servers,
                         Authentication, KestrelIdentity, Folders,        UserDatabase};

const char* LevelWord(Level level) {
    return level == Level::Ok ? "ok" : level == Level::Warning ? "warning" : "problem";
}

}  // namespace

int CmdDoctor(Context& c) {
    if (!c.options.args.empty()) return c.Usage("doctor takes no arguments");
    Subject subject{
        c.options, c.options.moduleDir.empty() ? DefaultModuleDir() : c.options.moduleDir, false, false, {}};
    subject.moduleDir = Slashed(subject.moduleDir);
    if (subject.moduleDir.back() != '/') subject.moduleDir += '/';
    std::vector<Finding> findings;
    for (Check check : kChecks)
        for (Finding& finding : check(subject)) findings.push_back(std::move(finding));
    size_t problems = 0, warnings = 0;
    Json list = Json::Array();
    for (const auto& f : findings) {
        problems += f.level == Level::Problem ? 1 : 0;
        warnings += f.level == Level::Warning ? 1 : 0;
        Json item = Json::Object()
                        .Str("id", f.id)
                        .Str("check", f.name)
                        .Str("level", LevelWord(f.level))
                        .Bool("ok", f.level != Level::Problem)
                        .Str("detail", f.detail);
        if (f.level != Level::Ok) item.Str("hint", f.hint);
        list.Push(item.Text());
    }
    if (c.options.json) {
        c.Emit(Json::Object()
                   .Bool("ok", problems == 0)
                   .Str("moduleDir", subject.moduleDir)
                   .Int("problems", static_cast<long long>(problems))
                   .Int("warnings", static_cast<long long>(warnings))
                   .Raw("checks", list.Text())
                   .Text() +
               "\n");
    } else {
        for (const auto& f : findings) {
            if (f.level == Level::Ok && c.options.quiet) continue;
            const char* word = f.level == Level::Ok        ? "ok"
                               : f.level == Level::Warning ? "WARNING"
                                                           : "PROBLEM";
            std::string detail = f.detail;
            for (size_t at = 0; (at = detail.find('\n', at)) != std::string::npos; at += 9)
                detail.replace(at, 1, "\n        ");
            std::printf("%-7s %s: %s\n", word, f.name.c_str(), detail.c_str());
            if (f.level != Level::Ok) std::printf("        hint: %s\n", f.hint.c_str());
        }
        if (!c.options.quiet)
            std::printf("%s%s\n",
                        problems == 0 ? "all checks passed"
                                      : (Counted(problems, "problem", "problems") + " found").c_str(),
                        warnings == 0 ? "" : (", " + Counted(warnings, "warning", "warnings")).c_str());
    }
    return problems == 0 ? kOk : kFailed;
}

}  // namespace host
