// The floor's store step of the synchronization benchmarks: the rows the
// module writes for a list, through prepared statements in one transaction.
#pragma once

#include <json/json.h>
#include <sqlite3.h>

#include <map>
#include <string>
#include <unordered_set>

namespace bench {

// Runs a bound statement once and resets it for the next row. A reset keeps the old bindings, so
// each caller binds every parameter again before calling this.
inline void Step(sqlite3_stmt* statement) {
    sqlite3_step(statement);
    sqlite3_reset(statement);
}

// Whether the floor stores the activity, as the module's filters decide for
// this reply: not revoked by one of the list, not expired, not a repeat.
struct FloorFilter {
    // Reads the whole list before the first activity is judged, so a revocation drops its target
    // even when it comes later in the list. An element that revokes nothing adds id 0 to the set.
    explicit FloorFilter(const Json::Value& list) {
        for (const Json::Value& a : list) revoked.insert(a["deficitActivityId"].asInt());
    }
    // Changes state: asking twice about the same ordinary activity gives true, then false. Each
    // pass over a list therefore needs a filter of its own, and one call per element.
    bool Stored(const Json::Value& a) {
        int id = a["activityId"].asInt();
        // Dates are compared as text: "2020-01-31 23:59:59" sorts before "2026" and is dropped,
        // while "2026-01-01" is longer than its equal prefix and stays. A missing validEnd reads
        // as empty and counts as expired.
        if (revoked.count(id) || a["validEnd"].asString() < "2026") return false;
        // A revocation passes without its id being recorded, so it never makes a later activity
        // look like a repeat.
        return a["deficitActivityId"].asInt() > 0 || seen.insert(id).second;
    }
    std::unordered_set<int> revoked, seen;
};

// The same rows as the module writes for this list, through prepared
// statements in one transaction; formFolder names the folder each form's
// template was unpacked into, by its server path.
inline int InsertFloorRows(const Json::Value& root, const std::string& dbPath,
                           const std::map<std::string, std::string>& formFolder = {}) {
    sqlite3* db = nullptr;
    sqlite3_open(dbPath.c_str(), &db);
    // Takes the write lock at once and lets all rows share one commit instead of paying for one
    // per row.
    sqlite3_exec(db, "BEGIN IMMEDIATE TRANSACTION", nullptr, nullptr, nullptr);
    sqlite3_stmt *activity, *rule, *file, *upload, *form, *revoke;
    sqlite3_prepare_v2(
        db,
        "INSERT INTO CONTENT_MSG (ACTIVITY_ID, ACTIVITY_NAME, APP_ID, BIZ_TYPE, PUBLISH_DEPT_ID, "
        "PUBLISH_TIME, VALID_START_DATE, VALID_END_DATE, DESCRIPTION, TAXPAYER_NO, ORIGIN) "
        "VALUES (?,?,?,?,?,?,?,?,?,?,0)",
        -1, &activity, nullptr);
    sqlite3_prepare_v2(
        db, "INSERT INTO CHNL_UPLOAD_RULE (MSG_ID, RULE_ID, RULE_CODE, RULE_VALUE) VALUES (?,?,?,?)", -1,
        &rule, nullptr);
    sqlite3_prepare_v2(
        db,
        "INSERT INTO CHNL_DOWNLOAD_FILE (REMOTE_FILE_ID, MSG_ID, FILE_URL_PATH, FILE_EXT_TYPE, "
        "FILE_SHOW_NAME) VALUES (?,?,?,?,?)",
        -1, &file, nullptr);
    sqlite3_prepare_v2(
        db,
        "INSERT INTO CHNL_COMMON_FILE_UPLOAD (MSG_ID, FILE_SHOW_NAME, FILE_SHOW_TYPE, RULE_ID) "
        "VALUES (?,?,?,?)",
        -1, &upload, nullptr);
    sqlite3_prepare_v2(
        db,
        "INSERT INTO CHNL_COLLECT_FILE_UPLOAD (MSG_ID, FORM_NAME, TEMPLATE_FILE_PATH, RULE_ID, "
        "TEMPLATE_URL_PATH) VALUES (?,?,?,?,?)",
        -1, &form, nullptr);
    // Revoked ids of this list are never inserted, so this update only reaches rows the database
    // already held.
    sqlite3_prepare_v2(db, "UPDATE CONTENT_MSG SET VALID_STATE = 0 WHERE ACTIVITY_ID = ? AND ORIGIN = 0", -1,
                       &revoke, nullptr);
    auto text = [](sqlite3_stmt* s, int i, const Json::Value& v) {
        std::string t = v.asString();
        // The copy made by SQLITE_TRANSIENT is needed because t is gone when the lambda returns,
        // before the statement is stepped.
        sqlite3_bind_text(s, i, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    };
    int rows = 0;
    const Json::Value& list = root["body"]["package"];
    FloorFilter filter(list);
    for (const Json::Value& a : list) {
        if (!filter.Stored(a)) continue;
        // A revocation writes no activity row and is not counted in the result.
        if (a["deficitActivityId"].asInt() > 0) {
            sqlite3_bind_int(revoke, 1, a["deficitActivityId"].asInt());
            Step(revoke);
            continue;
        }
        sqlite3_bind_int(activity, 1, a["activityId"].asInt());
        // The order must follow the INSERT's columns: key k binds parameter k + 2, so activityName
        // goes to 2 and activityDesc to 9.
        const char* keys[] = {"activityName", "appId",      "opCode",   "publisherId",
                              "publishTime",  "validStart", "validEnd", "activityDesc"};
        for (int k = 0; k < 8; ++k) text(activity, k + 2, a[keys[k]]);
        sqlite3_bind_text(activity, 10, "T1", -1, SQLITE_STATIC);
        Step(activity);
        ++rows;
        // Must be read before the rule inserts below, which replace the last rowid. Rules,
        // uploads, forms and files all refer to the activity by it.
        sqlite3_int64 msgId = sqlite3_last_insert_rowid(db);
        for (const Json::Value& r : a["requirement"]) {
            sqlite3_bind_int64(rule, 1, msgId);
            sqlite3_bind_int(rule, 2, r["ruleId"].asInt());
            sqlite3_bind_int(rule, 3, r["ruleType"].asInt());
            text(rule, 4, r["ruleValue"]);
            Step(rule);
            // Rules of type 0 or 1 also get an upload row; higher types stop at the rule itself.
            if (r["ruleType"].asInt() > 1) continue;
            sqlite3_bind_int64(upload, 1, msgId);
            sqlite3_bind_text(upload, 2, "r", -1, SQLITE_STATIC);
            sqlite3_bind_text(upload, 3, "xls", -1, SQLITE_STATIC);
            sqlite3_bind_int(upload, 4, r["ruleId"].asInt());
            Step(upload);
        }
        for (const Json::Value& f : a["payloadFile"]) {
            if (f["fileType"].asString() == "1") {
                // With no folder known for the path, as with the default empty map, the template
                // path is stored as an empty string.
                auto folder = formFolder.find(f["filePath"].asString());
                sqlite3_bind_int64(form, 1, msgId);
                text(form, 2, f["fileName"]);
                sqlite3_bind_text(form, 3, folder == formFolder.end() ? "" : folder->second.c_str(), -1,
                                  SQLITE_TRANSIENT);
                // Every form of an activity takes the id of its first requirement, or 0 when there
                // is none.
                sqlite3_bind_int(form, 4, a["requirement"][0]["ruleId"].asInt());
                text(form, 5, f["filePath"]);
                Step(form);
                continue;
            }
            sqlite3_bind_int(file, 1, f["fileId"].asInt());
            sqlite3_bind_int64(file, 2, msgId);
            text(file, 3, f["filePath"]);
            text(file, 4, f["fileType"]);
            text(file, 5, f["fileName"]);
            Step(file);
        }
    }
    // Statements are finalized before the close, since sqlite3_close refuses a connection that
    // still has open ones.
    for (sqlite3_stmt* s : {activity, rule, file, upload, form, revoke}) sqlite3_finalize(s);
    sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rows;
}

}  // namespace bench
