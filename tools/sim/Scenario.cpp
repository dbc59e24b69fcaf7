#include "Scenario.h"

#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

namespace sim {
namespace {

bool ReadJsonFile(const std::string& path, bool required, Json::Value& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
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
    localtime_r(&when, &local);
    char text[64];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

}  // namespace

std::string LocalDate(int days) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_mday += days;
    local.tm_hour = 12;  // away from daylight-saving edges
    local.tm_isdst = -1;
    return FormatTime(std::mktime(&local), "%Y-%m-%d");
}

std::string NowText() { return FormatTime(std::time(nullptr), "%Y-%m-%d %H:%M:%S"); }

void ExpandDates(Json::Value& value, const std::string& today) {
    if (value.isString()) {
        static const std::regex token("@today([+-][0-9]+)?");
        std::string text = value.asString();
        if (text.find("@today") == std::string::npos) return;
        std::string result;
        auto begin = std::sregex_iterator(text.begin(), text.end(), token);
        size_t last = 0;
        for (auto it = begin; it != std::sregex_iterator(); ++it) {
            result += text.substr(last, it->position() - last);
            int days = (*it)[1].matched ? std::stoi((*it)[1].str()) : 0;
            result += days == 0 ? today : LocalDate(days);
            last = it->position() + it->length();
        }
        value = result + text.substr(last);
    } else if (value.isArray() || value.isObject()) {
        for (auto& member : value) ExpandDates(member, today);
    }
}

const Json::Value* Scenario::FindActivity(int activityId) const {
    for (const auto& entry : activities)
        for (const auto& activity : entry.second)
            if (activity["activityId"].isInt() && activity["activityId"].asInt() == activityId)
                return &activity;
    return nullptr;
}

bool LoadScenario(const std::string& dir, Scenario& out, std::string& error) {
    out = Scenario();
    out.folder = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    if (!ReadJsonFile(out.folder + "scenario.json", true, out.settings, error)) return false;
    if (!out.settings.isObject()) {
        error = out.folder + "scenario.json: not a JSON object";
        return false;
    }
    out.name = out.settings.get("name", "unnamed").asString();
    out.pageSize = out.settings.get("pageSize", 50).asInt();
    if (out.pageSize < 1) out.pageSize = 1;
    for (int origin : {0, 1, 4}) {
        std::string suffix = std::to_string(origin) + ".json";
        if (!ReadList(out.folder + "activities-" + suffix, out.activities[origin], error)) return false;
        if (!ReadList(out.folder + "feedback-" + suffix, out.feedback[origin], error)) return false;
    }
    Json::Value history = Json::objectValue;
    if (!ReadJsonFile(out.folder + "history.json", false, history, error)) return false;
    for (const auto& key : history.getMemberNames()) out.history[std::atoi(key.c_str())] = history[key];
    if (!ReadList(out.folder + "periods.json", out.periods, error)) return false;
    for (const auto& id : out.settings["uploads"]["refuse"]) out.refusedUploads.insert(id.asInt());
    for (const auto& phone : out.settings["sms"]["refuse"]) out.refusedPhones.insert(phone.asString());
    for (const auto& phone : out.settings["sms"]["fail"]) out.failingPhones.insert(phone.asString());

    std::string today = LocalDate(0);
    for (auto& entry : out.activities) ExpandDates(entry.second, today);
    for (auto& entry : out.feedback) ExpandDates(entry.second, today);
    for (auto& entry : out.history) ExpandDates(entry.second, today);
    ExpandDates(out.periods, today);
    return true;
}

}  // namespace sim
