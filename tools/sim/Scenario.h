// A scenario folder loaded into memory: the activity and feedback lists of
// each origin (wire objects, in publication order), the history bodies, the
// collection-period overrides and the settings of scenario.json. Dates in the
// files may be written relative to the day the simulator starts ("@today",
// "@today+30", "@today-3"), so that a scenario keeps its expired, current and
// not-yet-started activities whenever it is run. Immutable after Load.
#pragma once

#include <json/json.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace sim {

struct Scenario {
    std::string folder;  // ends in "/"
    std::string name;
    int pageSize = 50;
    Json::Value settings;                    // scenario.json as written
    std::map<int, Json::Value> activities;   // origin -> array
    std::map<int, Json::Value> feedback;     // origin -> array
    std::map<int, Json::Value> history;      // activity id -> body
    Json::Value periods = Json::arrayValue;  // overrides of the generated periods
    std::set<int> refusedUploads;            // activity ids whose uploads are refused
    std::set<std::string> refusedPhones;     // answered with "80411151"
    std::set<std::string> failingPhones;     // answered with another error code
    std::set<std::string> refusedTokens;     // tokens answered with 401; "*" refuses every token

    // True when the scenario refuses this (non-empty) token, as an expired one is.
    bool RefusesToken(const std::string& token) const {
        return refusedTokens.count("*") > 0 || refusedTokens.count(token) > 0;
    }

    // An activity of any origin by its server id; null when unknown.
    const Json::Value* FindActivity(int activityId) const;
    // The file-server tree of the scenario.
    std::string FilesDir() const { return folder + "files/"; }
    std::string MainPagesDir() const { return folder + "mainpages/"; }
};

// Loads DIR; on failure returns false with the reason in error.
bool LoadScenario(const std::string& dir, Scenario& out, std::string& error);

// Replaces the date tokens of every string in the value; today is "%Y-%m-%d".
void ExpandDates(Json::Value& value, const std::string& today);

// Today's local date shifted by days, as "%Y-%m-%d".
std::string LocalDate(int days);
// The local time now as "%Y-%m-%d %H:%M:%S".
std::string NowText();

}  // namespace sim
