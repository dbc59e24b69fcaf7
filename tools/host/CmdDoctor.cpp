// doctor: checks a module folder and a user the way a support engineer
// would, one line per finding, ok or the problem with a hint. Each check is
// a small function in the table below; adding one is adding a row.

#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>

#include "Context.h"
#include "Probe.h"
#include "ToolOs.h"
#include "UserDatabase.h"

namespace host {
namespace {

// One result line of a check. The hint is filled only for a problem: Ok() leaves it empty, and
// CmdDoctor then neither prints it nor adds it to the JSON.
struct Finding {
    std::string name;
    bool ok = true;
    std::string detail, hint;
};

// What the checks work on. The options are held by reference, so a Subject must not outlive the
// Context it was built from; CmdDoctor keeps it on its own stack.
struct Subject {
    const HostOptions& options;
    std::string moduleDir;  // ends with "/"
};

using Check = std::vector<Finding> (*)(const Subject&);

Finding Ok(const std::string& name, const std::string& detail) { return Finding{name, true, detail, ""}; }
Finding Problem(const std::string& name, const std::string& detail, const std::string& hint) {
    return Finding{name, false, detail, hint};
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

// The platform's library name comes from toolos, and is joined straight to moduleDir, which is why
// that must end with a slash.
std::vector<Finding> LibraryPresent(const Subject& s) {
    std::string library = s.moduleDir + toolos::ModuleFileName();
    if (Exists(library)) return {Ok("module library", library)};
    return {Problem("module library", library + " is missing",
                    "give the module folder with --module-dir or SKIFFLINE_MODULE_DIR")};
}

// Collects every problem instead of stopping at the first, so one run shows all that must be
// mended. The result is either only the problems, one per file, or a single ok line for the whole
// set.
std::vector<Finding> DeploymentFiles(const Subject& s) {
    const char* files[] = {"channel/channel.xml",  "channel/WebAPI.xml",      "channel/ChannelSQL.xml",
                           "channel/Larkspur.ini", "config/BusinessType.xml", "config/Ledgerhall.ini",
                           "data/content.db"};
    std::vector<Finding> problems;
    for (const char* file : files) {
        std::string path = s.moduleDir + file;
        std::string name = std::string("deployment file ") + file;
        if (!Exists(path)) {
            problems.push_back(Problem(name, "missing", "copy it from the installed module folder"));
            continue;
        }
        // The last four characters choose the parser. Each name in the list is longer than that,
        // so the subtraction cannot wrap. For content.db they are "t.db", which matches neither
        // branch, so that file is tested only for being there.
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
            problems.push_back(Problem(name, "not readable: " + problem, "mend or replace " + path));
    }
    if (!problems.empty()) return problems;
    // The count comes from the array itself, 7 as the list stands, so it follows when a file is
    // added.
    return {Ok("deployment files", std::to_string(sizeof files / sizeof *files) + " present and parsed")};
}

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

// Tests run from the cheapest to the costliest, and the first failure is returned: an address, a
// well-formed URL, a real name, DNS, then a connection. Each step needs what the one before it
// established, such as the host that ParseEndpoint fills in.
Finding ServerFinding(const std::string& name, const std::string& url) {
    const std::string where = "channel.xml (or give --server URL)";
    Endpoint endpoint;
    if (url.empty()) return Problem(name, "no address", "set it in " + where);
    if (!ParseEndpoint(url, endpoint))
        return Problem(name, url + " is not an http(s) URL", "mend it in " + where);
    const std::string invalid = ".invalid";
    // The size test must come first, as the subtraction would wrap for a shorter host.
    // "kestrel.invalid" has 15 characters and the suffix 8, so the comparison starts at 7 and
    // matches.
    if (endpoint.host.size() >= invalid.size() &&
        endpoint.host.compare(endpoint.host.size() - invalid.size(), invalid.size(), invalid) == 0)
        return Problem(name, endpoint.host + " is a .invalid placeholder, not a server",
                       "put the real server's address in " + where);
    std::string problem = toolos::ResolveProblem(endpoint.host);
    if (!problem.empty())
        return Problem(name, "could not resolve " + endpoint.host + ": " + problem,
                       "check the name and this machine's DNS");
    // Only the host and port are tried, so a good result says nothing about the path in the URL.
    problem = toolos::ConnectProblem(endpoint.host, endpoint.port, 2000);
    if (!problem.empty())
        return Problem(
            name,
            "could not connect to " + endpoint.host + ":" + std::to_string(endpoint.port) + ": " + problem,
            "is the server up, and is a proxy or firewall in the way?");
    return Ok(name, url + " answers");
}

std::vector<Finding> Servers(const Subject& s) {
    std::vector<Finding> findings;
    // Each pair ties the element name looked up in channel.xml, also used as the path under
    // --server, to the origin number shown to the user. Three origins with two kinds of server
    // always give six findings.
    const std::pair<const char*, int> origins[] = {{"taxBureau", 0}, {"kestrel", 1}, {"localTaxBureau", 4}};
    for (const auto& origin : origins)
        for (const char* kind : {"channelServer", "fileServer"})
            findings.push_back(ServerFinding(std::string(kind) == "channelServer"
                                                 ? "channel server of origin " + std::to_string(origin.second)
                                                 : "file server of origin " + std::to_string(origin.second),
                                             ServerAddress(s, origin.first, kind)));
    return findings;
}

// Each missing setting gets a line of its own, and the ok line appears only when none is missing.
// The values are tested for being empty, not for being right.
std::vector<Finding> KestrelIdentity(const Subject& s) {
    std::vector<Finding> findings;
    const char* name = "origin 1 settings";
    if (s.options.productCode.empty())
        findings.push_back(
            Problem(name, "no product code", "give --product CODE or set SKIFFLINE_PRODUCT_CODE"));
    if (s.options.areaCode.empty())
        findings.push_back(Problem(name, "no area code", "give --area CODE or set SKIFFLINE_AREA_CODE"));
    if (s.options.appKey.empty())
        findings.push_back(Problem(name, "no app key", "set SKIFFLINE_APP_KEY or give --app-key-file FILE"));
    if (findings.empty()) findings.push_back(Ok(name, "product code, area code and app key given"));
    return findings;
}

std::vector<Finding> Folders(const Subject&) {
    std::vector<Finding> findings;
    std::string logFolder = ModuleLogPath();
    // Cuts the file name off and keeps the slash: "/logs/a.log" becomes "/logs/". Without any
    // slash rfind gives npos, and npos + 1 wraps to 0, which leaves an empty name.
    logFolder.resize(logFolder.rfind('/') + 1);
    const std::pair<std::string, std::string> folders[] = {{"data root", SystemRoot() + "quarvel/"},
                                                           {"log folder", logFolder}};
    for (const auto& folder : folders) {
        std::string problem = WritableProblem(folder.second);
        findings.push_back(problem.empty()
                               ? Ok(folder.first, folder.second + " is writable")
                               : Problem(folder.first, folder.second + ": " + problem,
                                         "fix its owner or permissions, or set SKIFFLINE_SYSTEM_ROOT"));
    }
    return findings;
}

std::vector<Finding> UserDatabase(const Subject& s) {
    const char* name = "user database";
    // No user given and no database yet both count as ok, so that a fresh installation can pass
    // the whole run.
    if (s.options.account.empty()) return {Ok(name, "not checked (no user given: --user ACCOUNT)")};
    std::string path = SystemRoot() + "quarvel/Postroom/data/" + s.options.account + "/content.db";
    if (!Exists(path)) return {Ok(name, path + " not made yet (the first sync makes it)")};
    std::string result = QuickCheck(path);
    if (result == "ok") {
        // A negative count means that no number could be had; the outbox is then left out of the
        // line and the database still passes.
        const int waiting = WaitingReceipts(path);
        std::string outbox = waiting < 0 ? "" : "; " + Counted(static_cast<size_t>(waiting), "receipt", "receipts") + " waiting to be sent";
        return {Ok(name, path + " passes its quick check" + outbox)};
    }
    return {Problem(name, path + ": " + result,
                    "the module sets a damaged database aside at the next sync; keep a copy for support")};
}

// The findings are listed in the order of this table.
const Check kChecks[] = {LibraryPresent, DeploymentFiles, Servers, KestrelIdentity, Folders, UserDatabase};

}  // namespace

int CmdDoctor(Context& c) {
    if (!c.options.args.empty()) return c.Usage("doctor takes no arguments");
    Subject subject{c.options, c.options.moduleDir.empty() ? DefaultModuleDir() : c.options.moduleDir};
    // The checks append file names without a separator of their own, so the slash is added here
    // once, before any of them runs.
    if (subject.moduleDir.back() != '/') subject.moduleDir += '/';
    std::vector<Finding> findings;
    // The vector returned by a check lives until its inner loop ends, so its findings can be moved
    // out instead of copied.
    for (Check check : kChecks)
        for (Finding& finding : check(subject)) findings.push_back(std::move(finding));
    size_t problems = 0;
    Json list = Json::Array();
    for (const auto& f : findings) {
        problems += f.ok ? 0 : 1;
        Json item = Json::Object().Str("check", f.name).Bool("ok", f.ok).Str("detail", f.detail);
        if (!f.ok) item.Str("hint", f.hint);
        list.Push(item.Text());
    }
    // The JSON carries all findings, the good ones too, whatever --quiet says; that option thins
    // out only the printed lines.
    if (c.options.json) {
        c.Emit(Json::Object()
                   .Bool("ok", problems == 0)
                   .Str("moduleDir", subject.moduleDir)
                   .Int("problems", static_cast<long long>(problems))
                   .Raw("checks", list.Text())
                   .Text() +
               "\n");
    } else {
        for (const auto& f : findings) {
            if (f.ok && c.options.quiet) continue;
            // The column is as wide as "PROBLEM", seven characters, so the names line up under
            // each other and the hint's eight spaces start at the same place.
            std::printf("%-7s %s: %s\n", f.ok ? "ok" : "PROBLEM", f.name.c_str(), f.detail.c_str());
            if (!f.ok) std::printf("        hint: %s\n", f.hint.c_str());
        }
        if (!c.options.quiet)
            std::printf("%s\n", problems == 0
                                    ? "all checks passed"
                                    : (Counted(problems, "problem", "problems") + " found").c_str());
    }
    // One problem is enough to fail the command, so a script can go by the exit code alone.
    return problems == 0 ? kOk : kFailed;
}

}  // namespace host
