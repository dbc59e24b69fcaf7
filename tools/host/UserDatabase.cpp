/*
 * Asks a SQLite file one question per connection: FirstValue opens it read-only, runs one
 * statement, copies the first value and closes. On failure the same string carries the error
 * message instead, so QuickCheck returns it either way, while WaitingReceipts must test the result
 * before it converts the text to a number.
 */
#include "UserDatabase.h"

#include <sqlite3.h>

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

std::string QuickCheck(const std::string& path) {
    std::string result;
    FirstValue(path, "PRAGMA quick_check", result);
    return result;
}

int WaitingReceipts(const std::string& path) {
    std::string count;
    if (!FirstValue(path, "SELECT count(*) FROM CHNL_RECEIPT_OUTBOX", count)) return -1;
    return std::stoi(count);
}

}  // namespace host
