// The file server, main pages and upload packages.
#include <filesystem>

#include <fstream>
#include <sstream>

#include "Routes.h"
#include "Wire.h"
#include "ZipBuilder.h"

namespace sim {
namespace {

// The error_code overload makes a failed lookup count as "no file" instead of throwing. u8path
// takes the bytes as UTF-8, so Chinese names also work where the system's narrow encoding is
// another one.
bool IsFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::u8path(path), ec);
}

// Reads the whole file into memory, in binary mode so that line ends stay as they are. A file that
// cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool EndsWith(const std::string& text, const std::string& tail) {
    // The length is compared first, because the unsigned subtraction would wrap for a text shorter
    // than the tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string HtmlEscape(const std::string& text) {
    std::string out;
    // One pass over the input, so the ampersands it inserts are not escaped again: "a<b" becomes
    // "a&lt;b".
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A main page for an activity that has no folder of its own.
std::string GeneratedPage(const Json::Value& activity) {
    // A missing field reads as a null value, whose asString is empty, so an incomplete activity
    // still gives a page.
    std::string name = HtmlEscape(activity["activityName"].asString());
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + name +
           "</title></head>\n<body><h1>" + name + "</h1>\n<p>" +
           HtmlEscape(activity["activityDesc"].asString()) + "</p>\n<p>有效期：" +
           HtmlEscape(activity["validStart"].asString()) + " 至 " +
           HtmlEscape(activity["validEnd"].asString()) + "</p></body></html>\n";
}

}  // namespace

// Looks for a real file first and for a folder to zip second. For "a/b.zip" without such a file,
// the content of folder "a/b" is packed on the fly, so a scenario can keep its packages unpacked.
// A non-empty token in either place is enough to get past the first check.
std::string Routes::Download(Call& call) {
    std::string name = Param(call.req, "fileName");
    if (UserAuthToken(call.req).empty() && Param(call.req, "token").empty()) {
        ReplyEnvelope(call.res, "80410401", "用户令牌缺失或无效", Json::objectValue, 401);
        return "refused: no token";
    }
    // Must come before the name is joined to the files folder, as the name is taken straight from
    // the request.
    if (!SafeRelativePath(name)) {
        ReplyEnvelope(call.res, "80410405", "文件名不正确", Json::objectValue, 400);
        return "refused: fileName \"" + name + "\"";
    }
    std::string path = m_scenario.FilesDir() + name;
    if (IsFile(path)) {
        call.res.set_content(ReadFile(path), "application/octet-stream");
        return name + ": " + std::to_string(call.res.body.size()) + " bytes";
    }
    ZipEntries entries;
    // The 4 is the length of ".zip". An empty folder is treated like a missing one and ends in the
    // 404 below.
    if (EndsWith(name, ".zip") && ReadFolder(path.substr(0, path.size() - 4), entries) && !entries.empty()) {
        std::string archive, error;
        if (!BuildZip(entries, archive, error)) {
            ReplyEnvelope(call.res, "99999999", "压缩文件失败", Json::objectValue, 500);
            return name + ": zip failed: " + error;
        }
        call.res.set_content(archive, "application/zip");
        return name + ": zipped " + std::to_string(entries.size()) + " files, " +
               std::to_string(archive.size()) + " bytes";
    }
    ReplyEnvelope(call.res, "80410404", "文件不存在", Json::objectValue, 404);
    return name + ": not found";
}

// Sends the activity's page folder as a zip archive. The activity is looked up across all origins,
// so the origin in the path does not matter here.
std::string Routes::MainPage(Call& call) {
    std::string refusal;
    if (!RequireUserAuth(call, refusal)) return refusal;
    long id = 0;
    const Json::Value* activity = nullptr;
    // An id that does not parse leaves the pointer null and gets the same answer as an unknown
    // activity.
    if (ParseCount(Param(call.req, "activityId"), id))
        activity = m_scenario.FindActivity(static_cast<int>(id));
    if (!activity) {
        ReplyEnvelope(call.res, "80410021", "活动不存在", Json::objectValue, 404);
        return "activityId=" + Param(call.req, "activityId") + ": unknown activity";
    }
    ZipEntries entries;
    // Without a folder, or with an empty one, the archive holds a single generated index.html, so
    // a known activity still has a page.
    if (!ReadFolder(m_scenario.MainPagesDir() + std::to_string(id), entries) || entries.empty())
        entries = {{"index.html", GeneratedPage(*activity)}};
    std::string archive, error;
    if (!BuildZip(entries, archive, error)) {
        ReplyEnvelope(call.res, "99999999", "压缩文件失败", Json::objectValue, 500);
        return "zip failed: " + error;
    }
    call.res.set_content(archive, "application/zip");
    return "activityId=" + std::to_string(id) + ": page of " + std::to_string(entries.size()) + " files, " +
           std::to_string(archive.size()) + " bytes";
}

// All checks come before the lock and the first change of state, so a refused upload uses up no
// file id and leaves nothing in the history.
std::string Routes::Upload(Call& call) {
    std::string refusal;
    if (!RequireUserAuth(call, refusal)) return refusal;
    long id = 0;
    if (!ParseCount(Param(call.req, "activityId"), id) || !m_scenario.FindActivity(static_cast<int>(id))) {
        ReplyEnvelope(call.res, "80410021", "活动不存在");
        return "activityId=" + Param(call.req, "activityId") + ": unknown activity";
    }
    std::string prefix =
        "activityId=" + std::to_string(id) + " receiverId=" + Param(call.req, "receiverId") + ": ";
    // Tested after the activity is known to exist, so an unknown id is reported as such even if
    // the scenario lists it here.
    if (m_scenario.refusedUploads.count(static_cast<int>(id))) {
        ReplyEnvelope(call.res, "80410020", "该活动已停止接收上报文件");
        return prefix + "refused by the scenario";
    }
    Json::Value described;
    Json::CharReaderBuilder builder;
    std::string errors, payload = Param(call.req, "payloadFile");
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // Valid JSON is not enough: the parts are matched to descriptions by position, which needs an
    // array.
    if (!reader->parse(payload.data(), payload.data() + payload.size(), &described, &errors) ||
        !described.isArray()) {
        ReplyEnvelope(call.res, "80410023", "文件描述格式不正确");
        return prefix + "payloadFile is not a JSON array";
    }
    // files is a multimap keyed by form field, so the range holds all parts named "file"; equal
    // ends mean there is none.
    auto parts = call.req.files.equal_range("file");
    if (parts.first == parts.second) {
        ReplyEnvelope(call.res, "80410022", "没有收到上传的文件");
        return prefix + "no file part";
    }
    Json::Value body = Json::arrayValue;
    std::string names;
    // Held over the whole loop, so the parts of one request get consecutive ids and stay together
    // in m_uploads.
    std::lock_guard<std::mutex> guard(m_mutex);
    Json::ArrayIndex index = 0;
    for (auto it = parts.first; it != parts.second; ++it, ++index) {
        // The n-th part belongs to the n-th description. With two parts and one description of
        // ruleId 7, the first gets ruleId 7 and the second, described by a null value, ruleId 0;
        // on a fresh start their file ids are 50001 and 50002.
        const Json::Value& description = index < described.size() ? described[index] : Json::Value();
        Json::Value accepted;
        accepted["ruleId"] = description["ruleId"].isInt() ? description["ruleId"].asInt() : 0;
        accepted["fileId"] = m_nextFileId++;
        body.append(accepted);
        Json::Value history;
        history["fileId"] = accepted["fileId"];
        history["ruleId"] = accepted["ruleId"];
        // The path is only text for the history; the content is not stored, just its size is
        // logged.
        history["filePath"] = "uploads/" + std::to_string(id) + "/" + it->second.filename;
        history["fileName"] = it->second.filename;
        history["uploadTime"] = NowText();
        // History picks these entries up by activity id and adds them to upStream.
        m_uploads.emplace_back(static_cast<int>(id), history);
        names += (names.empty() ? "" : ", ") + it->second.filename + " (" +
                 std::to_string(it->second.content.size()) + " bytes)";
    }
    ReplyEnvelope(call.res, kOk, "上传成功", body);
    return prefix + "accepted " + names;
}

}  // namespace sim
