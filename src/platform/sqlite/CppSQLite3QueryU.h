// A cursor over the rows of one query, owned by whoever holds it. Made by
// CppSQLite3DBU::execQuery positioned on the first row; moving it (also by
// assignment) hands the cursor over. Columns are read by name (case-insensitive);
// a NULL gives the caller's default. Errors are raised as CppSQLite3Exception.
// Use it on one thread, and before its database is closed (or its kept
// connection handed back): finalizing hands the statement back for reuse.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sqlite3_stmt;
class CppSQLite3Connection;

class CppSQLite3QueryU {
public:
    CppSQLite3QueryU() = default;
    explicit CppSQLite3QueryU(sqlite3_stmt* statement);  // steps to the first row; finalized at the end
    // The same for a statement of the connection, handed back to it at the end.
    CppSQLite3QueryU(sqlite3_stmt* statement, std::shared_ptr<CppSQLite3Connection> owner);
    CppSQLite3QueryU(CppSQLite3QueryU&& other) noexcept;
    CppSQLite3QueryU& operator=(CppSQLite3QueryU&& other) noexcept;
    CppSQLite3QueryU(const CppSQLite3QueryU&) = delete;
    CppSQLite3QueryU& operator=(const CppSQLite3QueryU&) = delete;
    ~CppSQLite3QueryU();

    bool eof() const { return m_eof; }  // also true for a query that holds no cursor
    void nextRow();
    // The column as an integer; the default for NULL, a missing row, or a value
    // outside 32 bits. A column name the query does not yield raises an error.
    int32_t getIntField(const wchar_t* name, int32_t defaultValue = 0) const;
    int64_t getInt64Field(const wchar_t* name, int64_t defaultValue = 0) const;
    // The column as text; the default for NULL. Text that is not UTF-8 raises an error.
    std::wstring getStringField(const wchar_t* name, const wchar_t* defaultValue = L"") const;
    void finalize();

private:
    int ColumnIndex(const wchar_t* name) const;
    void Step();

    sqlite3_stmt* m_statement = nullptr;
    std::shared_ptr<CppSQLite3Connection> m_owner;
    bool m_eof = true;
    // Column names upper-cased, read once; lookups start after the last column found.
    mutable std::vector<std::wstring> m_names;
    mutable int m_next = 0;
};
