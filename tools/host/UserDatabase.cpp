#include "UserDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "ModuleLog.h"
#include "ToolOs.h"

namespace host {
namespace {

// The first column of the first row of a statement, as text; false when it did not run.
bool FirstValue(const std::string& path, const char* sql, std::string& value) {
    sqlite3* db = nullptr;
    bool ran = false;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(statement, 0);
            // Copied before the statement is finalized, which frees SQLite's text.
            value = text ? reinterpret_cast<const char*>(text) : "";
            ran = true;
        } else {
            value = sqlite3_errmsg(db);
        }
        sqlite3_finalize(statement);
    } else {
        value = db ? sqlite3_errmsg(db) : "cannot open";
    }
    // Needed after a failed open too, as SQLite usually hands out a handle even then; closing null
    // does nothing.
    sqlite3_close(db);
    return ran;
}

}  // namespace

std::string UserDatabasePath(const std::string& account) {
    return SystemRoot() + "quarvel/Postroom/data/" + account + "/content.db";
}

long long FreeBytes(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path at = fs::u8path(path);
    while (at.has_relative_path() && !fs::exists(at, ec)) at = at.parent_path();
    return toolos::FreeBytes(at.u8string());
}

std::string FreeSpaceText(long long bytes) { return std::to_string(bytes / (1024 * 1024)) + " MB free"; }

std::vector<std::string> SetAsideCopies(const std::string& path) {
    namespace fs = std::filesystem;
    std::vector<std::string> copies;
    fs::path file = fs::u8path(path);
    const std::string lead = file.filename().u8string() + ".corrupt-";
    std::error_code ec;
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().u8string();
        if (name.compare(0, lead.size(), lead) == 0 && name.find("-wal") == std::string::npos &&
            name.find("-shm") == std::string::npos)
            copies.push_back(it->path().u8string());
    }
    std::sort(copies.begin(), copies.end());
    return copies;
}

std::string QuickCheck(const std::string& path) {
    // Every row: the first alone hides how much is damaged.
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        result = db ? sqlite3_errmsg(db) : "cannot open";
        sqlite3_close(db);
        return result;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(100)", -1, &statement, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        result += (result.empty() ? "" : "\n") + std::string(text ? reinterpret_cast<const char*>(text) : "");
        rc = SQLITE_OK;
    }
    if (rc != SQLITE_DONE) result += (result.empty() ? "" : "\n") + std::string(sqlite3_errmsg(db));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return result;
}

int WaitingReceipts(const std::string& path) {
    std::string count;
    if (!FirstValue(path, "SELECT count(*) FROM CHNL_RECEIPT_OUTBOX", count)) return -1;
    return std::stoi(count);
}

long long LastActivityId(const std::string& path) {
    std::string id;
    if (!FirstValue(path, "SELECT seq FROM sqlite_sequence WHERE name = 'CONTENT_MSG'", id)) return -1;
    return std::atoll(id.c_str());
}

}  // namespace host
