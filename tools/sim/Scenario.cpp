/*
 * Reads a scenario folder into a Scenario, which the request handlers then share as constant data.
 * LoadScenario first reads scenario.json, the only required file, then the lists, the history and
 * the refusal sets, and replaces the "@today" marks last. Dates are thus fixed at load time and do
 * not move on when the simulator runs past midnight. A failed load returns false with a message
 * and may leave the object partly filled.
 */
#include "Scenario.h"

#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ToolOs.h"

namespace sim {
namespace {

// An optional file that cannot be opened counts as success and leaves out untouched, so callers
// put their default there first. A file that opens but does not parse is an error even when
// optional.
bool ReadJsonFile(const std::string& path, bool required, Json::Value& out, std::string& error) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in) {
        if (required) error = "cannot read " + path;
        return !required;
    }
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &out, &errors)) {
        error = path + ": " + errors;
        return false;
    }
    return true;
}

bool ReadList(const std::string& path, Json::Value& out, std::string& error) {
    // The default for a missing file, which then passes the array test below as an empty list.
    out = Json::arrayValue;
    if (!ReadJsonFile(path, false, out, error)) return false;
    if (!out.isArray()) {
        error = path + ": not a JSON array";
        return false;
    }
    return true;
}

std::string FormatTime(std::time_t when, const char* format) {
    std::tm local{};
    toolos::LocalTime(when, local);
    char text[64];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

}  // namespace

std::string LocalDate(int days) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    toolos::LocalTime(now, local);
    // mktime brings a day outside the month back into range: 30 January plus 3 is day 33, which
    // becomes 2 February. The -1 for tm_isdst lets it work out daylight saving for the new date.
    local.tm_mday += days;
    local.tm_hour = 12;  // away from daylight-saving edges
    local.tm_isdst = -1;
    return FormatTime(std::mktime(&local), "%Y-%m-%d");
}

std::string NowText() { return FormatTime(std::time(nullptr), "%Y-%m-%d %H:%M:%S"); }

// Replaces marks in place, at any depth; object keys stay as they are. "@today" becomes the given
// date, and "@today+7 09:00" the date a week later followed by " 09:00".
void ExpandDates(Json::Value& value, const std::string& today) {
    if (value.isString()) {
        const std::string token = "@today";
        std::string text = value.asString();
        if (text.find(token) == std::string::npos) return;
        std::string result;
        size_t at = 0, found;
        while ((found = text.find(token, at)) != std::string::npos) {
            result += text.substr(at, found - at);
            size_t end = found + token.size();
            int days = 0;
            // Starts behind the place where a sign would stand. For "@today-3", end is 6 and
            // digits stops at 8, so "-3" is converted; for "@today-" it stays at 7, so the days
            // remain 0 and the minus is kept as text.
            size_t digits = end + 1;
            while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
            if (end < text.size() && (text[end] == '+' || text[end] == '-') && digits > end + 1) {
                days = std::stoi(text.substr(end, digits - end));
                end = digits;
            }
            result += days == 0 ? today : LocalDate(days);
            at = end;
        }
        // Adds what follows the last mark.
        value = result + text.substr(at);
    } else if (value.isArray() || value.isObject()) {
        for (auto& member : value) ExpandDates(member, today);
    }
}

// Searches the activities of all origins. The type is tested before asInt, which throws on a
// string, so an activity without an integer id is passed over. The pointer leads into the scenario
// and is valid only as long as its lists are unchanged; null means not found.
const Json::Value* Scenario::FindActivity(int activityId) const {
    for (const auto& entry : activities)
        for (const auto& activity : entry.second)
            if (activity["activityId"].isInt() && activity["activityId"].asInt() == activityId)
                return &activity;
    return nullptr;
}

bool LoadScenario(const std::string& dir, Scenario& out, std::string& error) {
    out = Scenario();
    // File names are appended directly, so the folder needs its slash. An empty name stays empty
    // and means the working directory.
    out.folder = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    if (!ReadJsonFile(out.folder + "scenario.json", true, out.settings, error)) return false;
    if (!out.settings.isObject()) {
        error = out.folder + "scenario.json: not a JSON object";
        return false;
    }
    out.name = out.settings.get("name", "unnamed").asString();
    out.pageSize = out.settings.get("pageSize", 50).asInt();
    // A page size of 0 would give empty pages with an unchanged offset, and a client could never
    // move on.
    if (out.pageSize < 1) out.pageSize = 1;
    for (int origin : {0, 1, 4}) {
        std::string suffix = std::to_string(origin) + ".json";
        if (!ReadList(out.folder + "activities-" + suffix, out.activities[origin], error)) return false;
        if (!ReadList(out.folder + "feedback-" + suffix, out.feedback[origin], error)) return false;
    }
    Json::Value history = Json::objectValue;
    if (!ReadJsonFile(out.folder + "history.json", false, history, error)) return false;
    // JSON keys are text, the handlers search by number: "12" is stored under 12.
    for (const auto& key : history.getMemberNames()) out.history[std::atoi(key.c_str())] = history[key];
    if (!ReadList(out.folder + "periods.json", out.periods, error)) return false;
    // A missing section reads as null, and looping over null does nothing, so the set stays empty.
    for (const auto& id : out.settings["uploads"]["refuse"]) out.refusedUploads.insert(id.asInt());
    for (const auto& phone : out.settings["sms"]["refuse"]) out.refusedPhones.insert(phone.asString());
    for (const auto& phone : out.settings["sms"]["fail"]) out.failingPhones.insert(phone.asString());
    for (const auto& token : out.settings["tokens"]["refuse"]) out.refusedTokens.insert(token.asString());

    // Taken once, so that plain "@today" marks in all lists get the same date even if midnight
    // passes during the load.
    std::string today = LocalDate(0);
    for (auto& entry : out.activities) ExpandDates(entry.second, today);
    for (auto& entry : out.feedback) ExpandDates(entry.second, today);
    for (auto& entry : out.history) ExpandDates(entry.second, today);
    ExpandDates(out.periods, today);
    return true;
}

}  // namespace sim
