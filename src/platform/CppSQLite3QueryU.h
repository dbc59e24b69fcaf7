// A cursor over the rows of one query, owned by whoever holds it. Made by
// CppSQLite3DBU::execQuery positioned on the first row; moving it (also by
// assignment) hands the cursor over. Columns are read by name (case-insensitive);
// a NULL gives the caller's default. Errors are raised as CppSQLite3Exception.
// Use it on one thread, and before its database is closed.
#pragma once

#include <cstdint>
#include <string>

struct sqlite3_stmt;

class CppSQLite3QueryU {
public:
    CppSQLite3QueryU() = default;
    explicit CppSQLite3QueryU(sqlite3_stmt* statement);  // steps to the first row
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
    // The column as text; the default for NULL. Text that is not UTF-8 raises an error.
    std::wstring getStringField(const wchar_t* name, const wchar_t* defaultValue = L"") const;
    void finalize();

private:
    int ColumnIndex(const wchar_t* name) const;
    void Step();

    sqlite3_stmt* m_statement = nullptr;
    bool m_eof = true;
};
