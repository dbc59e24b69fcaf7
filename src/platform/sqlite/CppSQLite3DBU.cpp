/*
 * Runs SQL text on one SQLite connection, taken from a pool or opened for this object alone. A
 * call first asks the connection for a kept statement of the same text; on a miss it converts the
 * text to UTF-8, prepares it and, when it stands alone, offers it for keeping. Values are then
 * bound, and the statement is stepped to its end here (execDML) or handed to a cursor (execQuery).
 * open must come first: without a connection, Handle raises a misuse error.
 */
#include "platform/sqlite/CppSQLite3DBU.h"

#include <sqlite3.h>

#include <cctype>
#include <cstring>

#include "platform/sqlite/CppSQLite3Connection.h"
#include "platform/sqlite/CppSQLite3Exception.h"
#include "platform/sqlite/CppSQLite3Pool.h"
#include "platform/base/Text.h"

namespace {

// Finalizes a statement that has not been handed to a cursor.
struct StatementGuard {
    sqlite3_stmt* statement;
    ~StatementGuard() {
        if (statement) sqlite3_finalize(statement);
    }
};

// Hands a statement back to its connection when the use ends, also by an error.
struct InUse {
    CppSQLite3Connection* connection;
    sqlite3_stmt* statement;
    ~InUse() {
        if (statement) connection->GiveBack(statement);
    }
};

// The statement's first word, past blanks and comments.
const char* FirstWord(const char* sql) {
    // An unclosed comment moves to the terminating zero, so the result is then an empty string; a
    // null text gives one too.
    while (sql && *sql) {
        if (std::isspace(static_cast<unsigned char>(*sql))) {
            ++sql;
        } else if (std::strncmp(sql, "--", 2) == 0) {
            const char* end = std::strchr(sql, '\n');
            sql = end ? end + 1 : sql + std::strlen(sql);
        } else if (std::strncmp(sql, "/*", 2) == 0) {
            const char* end = std::strstr(sql + 2, "*/");
            sql = end ? end + 2 : sql + std::strlen(sql);
        } else {
            break;
        }
    }
    return sql ? sql : "";
}

bool IsTransactionControl(sqlite3_stmt* statement) {
    const char* sql = FirstWord(sqlite3_sql(statement));
    for (const char* word : {"BEGIN", "COMMIT", "END", "ROLLBACK", "SAVEPOINT", "RELEASE"}) {
        if (sqlite3_strnicmp(sql, word, static_cast<int>(std::strlen(word))) == 0) return true;
    }
    return false;
}

}  // namespace

CppSQLite3DBU::~CppSQLite3DBU() { close(); }

void CppSQLite3DBU::open(const std::wstring& path) { open(path, nullptr); }

void CppSQLite3DBU::open(const std::wstring& path, const std::shared_ptr<CppSQLite3Pool>& pool,
                         std::shared_ptr<const std::atomic<bool>> stop) {
    // The earlier connection goes back before another is acquired; if acquiring then throws, the
    // object is left closed.
    close();
    bool kept = false;
    m_connection = pool ? pool->Acquire(path, kept) : std::make_shared<CppSQLite3Connection>(path);
    // When the pool returns a connection it does not keep (this thread's own is already in use,
    // say), m_pool stays null and close just drops the reference.
    if (kept) m_pool = pool;
    m_connection->SetStop(std::move(stop));
}

void CppSQLite3DBU::close() {
    try {
        if (m_pool) m_pool->GiveBack(m_connection);
    } catch (...) {
        // Out of memory only; the connection then closes with its last reference.
    }
    m_pool.reset();
    m_connection.reset();  // a connection of its own closes here (an open transaction is rolled back)
}

sqlite3* CppSQLite3DBU::Handle() const {
    if (!m_connection) throw CppSQLite3Exception(SQLITE_MISUSE, "database is not open");
    return m_connection->Handle();
}

bool CppSQLite3DBU::wasChecked() const { return m_connection && m_connection->Checked(); }

void CppSQLite3DBU::markChecked() {
    if (m_connection) m_connection->MarkChecked();
}

void CppSQLite3DBU::releaseMemory() {
    if (m_connection) m_connection->ReleaseMemory();
}

bool CppSQLite3DBU::isReadOnly() const { return sqlite3_db_readonly(Handle(), "main") == 1; }

int64_t CppSQLite3DBU::lastInsertRowId() const { return sqlite3_last_insert_rowid(Handle()); }

void CppSQLite3DBU::Exec(const char* sql) const {
    int rc = sqlite3_exec(Handle(), sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Raise(rc);
}

void CppSQLite3DBU::Raise(int code) const {
    // The exception copies the message here, before unwinding finalizes or resets the statement
    // that failed.
    throw CppSQLite3Exception(code,
                              m_connection ? sqlite3_errmsg(m_connection->Handle()) : sqlite3_errstr(code));
}

sqlite3_stmt* CppSQLite3DBU::Prepare(const std::string& sql, size_t& used) const {
    sqlite3* db = Handle();
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    int rc =
        sqlite3_prepare_v2(db, sql.c_str() + used, static_cast<int>(sql.size() - used), &statement, &tail);
    if (rc != SQLITE_OK) Raise(rc);
    // "used" is a byte offset into the text, moved past the statement just prepared: for "DELETE
    // FROM a;DELETE FROM b" it goes from 0 to 14, then to 27. After an error it is unchanged.
    used = tail ? static_cast<size_t>(tail - sql.c_str()) : sql.size();
    return statement;  // null when only blanks or comments were left
}

void CppSQLite3DBU::Bind(sqlite3_stmt* statement, const SqlArgs& args, bool stepsAtOnce) const {
    int wanted = sqlite3_bind_parameter_count(statement);
    // Checked before binding, because SQLite would run a parameter without a value as NULL.
    if (wanted != static_cast<int>(args.size())) {
        throw CppSQLite3Exception(SQLITE_RANGE, "statement takes " + std::to_string(wanted) + " values, " +
                                                    std::to_string(args.size()) + " given");
    }
    // All texts into one buffer first, so that a statement stepped to its end
    // before the buffer changes can bind them in place; a cursor's values
    // outlive this call and are copied by SQLite.
    std::string& text = m_bindText;
    size_t room = 0;
    for (const SqlArg& arg : args)
        if (arg.isText) room += 4 * arg.text().size();  // no unit takes more than four bytes
    // Sized once for the worst case, so the write pointer and the addresses bound below stay
    // valid.
    text.resize(room);
    m_bindEnds.clear();
    char* written = &text[0];
    for (const SqlArg& arg : args) {
        if (arg.isText) written = Text::WriteUtf8(arg.text().data(), arg.text().size(), written);
        // A number repeats the end before it. For "é", 7, "ab" the ends are 2, 2, 4, so the last
        // text is bytes 2 to 4.
        m_bindEnds.push_back(static_cast<size_t>(written - text.data()));
    }
    sqlite3_destructor_type keep = stepsAtOnce ? SQLITE_STATIC : SQLITE_TRANSIENT;
    size_t begin = 0;
    for (int i = 0; i < wanted; ++i) {
        const SqlArg& arg = args[static_cast<size_t>(i)];
        size_t end = m_bindEnds[static_cast<size_t>(i)];
        // SQLite counts parameters from 1. An empty text has a length of zero but a pointer that
        // is not null, so it is bound as an empty string, not as NULL.
        int rc = arg.isText ? sqlite3_bind_text(statement, i + 1, text.data() + begin,
                                                static_cast<int>(end - begin), keep)
                            : sqlite3_bind_int64(statement, i + 1, arg.number);
        if (rc != SQLITE_OK) Raise(rc);
        begin = end;
    }
}

CppSQLite3QueryU CppSQLite3DBU::execQuery(const std::wstring& sql, const SqlArgs& args) {
    Handle();
    CppSQLite3Connection& connection = *m_connection;
    sqlite3_stmt* statement = connection.Find(sql);
    if (!statement) {
        std::string text = Text::ToUtf8(sql);
        size_t used = 0;
        StatementGuard guard{Prepare(text, used)};
        if (!guard.statement) throw CppSQLite3Exception(SQLITE_MISUSE, "empty statement");
        size_t rest = used;
        // Looks for a second statement after the first; blanks or a comment there give null and
        // are accepted.
        StatementGuard extra{Prepare(text, rest)};
        if (extra.statement) throw CppSQLite3Exception(SQLITE_MISUSE, "a query holds one statement");
        statement = guard.statement;
        guard.statement = nullptr;
        connection.Keep(sql, statement);  // without room it stays the cursor's own
    }
    InUse use{&connection, statement};
    Bind(statement, args, false);
    // The cursor takes the statement over, so the guard must not hand it back as well.
    use.statement = nullptr;
    return CppSQLite3QueryU(statement, m_connection);
}

void CppSQLite3DBU::RunOne(sqlite3_stmt* statement, const SqlArgs& args) const {
    Bind(statement, args, true);
    int rc = sqlite3_step(statement);
    while (rc == SQLITE_ROW) rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE) Raise(rc);
}

int CppSQLite3DBU::execDML(const std::wstring& sql, const SqlArgs& args) {
    Handle();
    CppSQLite3Connection& connection = *m_connection;
    // A hit needs no check for further statements, because a text is kept only after it proved to
    // hold one.
    if (sqlite3_stmt* kept = connection.Find(sql)) {
        InUse use{&connection, kept};
        RunOne(kept, args);
        return sqlite3_changes(connection.Handle());
    }
    std::string text = Text::ToUtf8(sql);
    size_t used = 0;
    StatementGuard first{Prepare(text, used)};
    if (!first.statement) throw CppSQLite3Exception(SQLITE_MISUSE, "empty statement");
    if (!HoldsMore(text, used)) {
        InUse use{&connection, first.statement};
        first.statement = nullptr;
        connection.Keep(sql, use.statement);
        RunOne(use.statement, args);
        return sqlite3_changes(connection.Handle());
    }
    if (!args.empty()) throw CppSQLite3Exception(SQLITE_MISUSE, "a statement with values must stand alone");
    RunScript(text, first.statement, used);
    // SQLite counts the last completed INSERT, UPDATE or DELETE, so for a script this is not a
    // sum.
    return sqlite3_changes(connection.Handle());
}

// Takes the offset by value, so the caller's position stays behind the first statement. In "CREATE
// TABLE t(x);INSERT INTO t VALUES(1)" the insert cannot be prepared while t is absent, and that
// error counts as more.
bool CppSQLite3DBU::HoldsMore(const std::string& text, size_t used) const {
    try {
        StatementGuard next{Prepare(text, used)};
        return next.statement != nullptr;
    } catch (const CppSQLite3Exception&) {
        return true;  // a later statement that cannot be prepared yet (it may need an earlier one)
    }
}

void CppSQLite3DBU::RunScript(const std::string& text, sqlite3_stmt* first, size_t used) {
    // All of the script or none of it: a repair that fails half-way would
    // otherwise apply its first half again at every retry.
    Exec("SAVEPOINT skiffline_script");
    try {
        RunScriptStatement(first);
        while (used < text.size()) {
            // Prepared only after the statements before it ran, so it can use tables they created.
            StatementGuard next{Prepare(text, used)};
            if (!next.statement) break;
            RunScriptStatement(next.statement);
        }
    } catch (...) {
        // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE must follow.
        // The result is ignored to let the first error reach the caller.
        sqlite3_exec(Handle(), "ROLLBACK TO skiffline_script; RELEASE skiffline_script", nullptr, nullptr,
                     nullptr);
        throw;
    }
    // Inside an open transaction this only merges the changes into it; otherwise it commits them.
    Exec("RELEASE skiffline_script");
}

void CppSQLite3DBU::RunScriptStatement(sqlite3_stmt* statement) const {
    // A COMMIT inside the script would end the savepoint too, leaving nothing to roll back to when
    // a later statement fails.
    if (IsTransactionControl(statement)) {
        throw CppSQLite3Exception(SQLITE_MISUSE,
                                  "a script runs as one unit and may not begin or end a transaction");
    }
    RunOne(statement, SqlArgs());
}
