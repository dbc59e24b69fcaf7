// list: the user's stored activities, read from the database the module
// names (GetDBName), read-only, the way a host's own views read it.
#include <sqlite3.h>

#include "Context.h"
#include "HostText.h"

namespace host {
namespace {

// One activity as read from the database. read stays text, because the stored value is compared
// with "1" and may be missing.
struct Row {
    int id = 0, origin = 0, activityId = 0, valid = 1, handle = 0, files = 0, forms = 0;
    std::string bizType, name, start, end, read;
};

// SQLite returns a null pointer for a NULL column, which becomes an empty string here. The text is
// copied at once, as SQLite's own buffer lasts only until the next step or finalize.
std::string Column(sqlite3_stmt* statement, int index) {
    const unsigned char* text = sqlite3_column_text(statement, index);
    return text ? reinterpret_cast<const char*>(text) : "";
}

// Success is judged by error still being empty at the end, so the caller must pass it in empty.
// Rows read before a failure stay in the vector, and CmdList drops them by returning at once.
bool ReadRows(const std::string& path, std::vector<Row>& rows, std::string& error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // A failed open usually still leaves a handle that holds the message and must be closed.
        // It is null only when memory ran out, and closing null does nothing.
        error = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return false;
    }
    // Waits up to five seconds for a lock held by another connection, such as the module writing,
    // before giving up.
    sqlite3_busy_timeout(db, 5000);
    // The column order is tied to the indexes 0 to 11 read below, so a column added in the middle
    // shifts all that follow. The two subqueries count an activity's files without joining, which
    // would repeat its row.
    const char* sql =
        "SELECT ID, ORIGIN, ACTIVITY_ID, BIZ_TYPE, ACTIVITY_NAME, VALID_START_DATE, VALID_END_DATE, "
        "VALID_STATE, "
        "READ_STATE, HANDLE_STATE, (SELECT count(*) FROM CHNL_DOWNLOAD_FILE f WHERE f.MSG_ID = m.ID), "
        "(SELECT count(*) FROM CHNL_COLLECT_FILE_UPLOAD c WHERE c.MSG_ID = m.ID) FROM CONTENT_MSG m ORDER BY "
        "ID";
    sqlite3_stmt* statement = nullptr;
    bool ok = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK;
    int step = SQLITE_DONE;
    while (ok && (step = sqlite3_step(statement)) == SQLITE_ROW) {
        Row row;
        row.id = sqlite3_column_int(statement, 0);
        row.origin = sqlite3_column_int(statement, 1);
        row.activityId = sqlite3_column_int(statement, 2);
        row.bizType = Column(statement, 3);
        row.name = DecodedColumn(Column(statement, 4));
        row.start = Column(statement, 5);
        row.end = Column(statement, 6);
        row.valid = sqlite3_column_int(statement, 7);
        row.read = Column(statement, 8);
        row.handle = sqlite3_column_int(statement, 9);
        row.files = sqlite3_column_int(statement, 10);
        row.forms = sqlite3_column_int(statement, 11);
        rows.push_back(row);
    }
    // The loop can end on an error as well as on the last row, and only SQLITE_DONE means that all
    // rows were read. The message must be fetched before finalize and close, which end the handle
    // it belongs to.
    if (!ok || step != SQLITE_DONE) error = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return error.empty();
}

// Revoked hides the read state, while a handle state other than 0 is added to either. A valid row
// with read "1" and handle 2 gives "read, handled 2".
std::string StateText(const Row& row) {
    std::string text = row.valid ? (row.read == "1" ? "read" : "unread") : "revoked";
    if (row.handle) text += ", handled " + std::to_string(row.handle);
    return text;
}

}  // namespace

// Returns whether the id is stored and always sets reason: empty when found, else a text that
// tells a missing id from a database that could not be opened or read.
bool StoredMessage(const std::string& database, const std::string& messageId, std::string& reason) {
    sqlite3* db = nullptr;
    bool found = false;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT 1 FROM CONTENT_MSG WHERE ID = ?", -1, &statement, nullptr) ==
            SQLITE_OK) {
            // Binding keeps the id as a plain value, so quotes in it cannot change the statement.
            sqlite3_bind_text(statement, 1, messageId.c_str(), -1, SQLITE_TRANSIENT);
            int step = sqlite3_step(statement);
            found = step == SQLITE_ROW;
            reason = found                 ? ""
                     : step == SQLITE_DONE ? "no activity has it in " + database
                                           : sqlite3_errmsg(db);
        } else {
            reason = std::string("cannot read ") + database + ": " + sqlite3_errmsg(db);
        }
        // Also reached after a failed prepare, where the statement is still null and finalize does
        // nothing.
        sqlite3_finalize(statement);
    } else {
        reason = "cannot open " + database;
    }
    sqlite3_close(db);
    return found;
}

int CmdList(Context& c) {
    if (!c.options.args.empty()) return c.Usage("list takes no arguments");
    std::string path = c.DatabasePath();
    // An empty path means that there is no database to open for this user, which is told apart
    // from a database that cannot be read.
    if (path.empty()) return c.Fail("the user " + c.options.account + " has no database (GetDBName)");
    std::vector<Row> rows;
    std::string error;
    if (!ReadRows(path, rows, error)) return c.Fail("cannot read " + path + ": " + error);
    // The JSON carries the dates as stored and the states as separate values, while the table puts
    // the dates through DatePart and folds the states into one text.
    if (c.options.json) {
        Json list = Json::Array();
        for (const auto& r : rows)
            list.Push(Json::Object()
                          .Int("messageId", r.id)
                          .Int("activityId", r.activityId)
                          .Int("origin", r.origin)
                          .Str("bizType", r.bizType)
                          .Str("name", r.name)
                          .Str("validStart", r.start)
                          .Str("validEnd", r.end)
                          .Bool("valid", r.valid != 0)
                          .Bool("read", r.read == "1")
                          .Int("handleState", r.handle)
                          .Int("files", r.files)
                          .Int("forms", r.forms)
                          .Text());
        c.Emit(Json::Object().Str("database", path).Raw("activities", list.Text()).Text() + "\n");
        return kOk;
    }
    Table table({"MESSAGE ID", "ORIGIN", "ACTIVITY", "TYPE", "VALID FROM", "UNTIL", "STATE", "FILES", "FORMS",
                 "NAME"});
    for (const auto& r : rows)
        table.Add({std::to_string(r.id), std::to_string(r.origin), std::to_string(r.activityId), r.bizType,
                   DatePart(r.start), DatePart(r.end), StateText(r), std::to_string(r.files),
                   std::to_string(r.forms), r.name});
    table.Print(stdout);
    std::printf("%s in %s\n", Counted(rows.size(), "activity", "activities").c_str(), path.c_str());
    return kOk;
}

}  // namespace host
