// The rows of one INSERT of the catalog ("INSERT INTO t (...) VALUES (?, ...)")
// stored together: up to 64 rows in one statement whose text repeats the
// values group, in sizes of 64 and powers of two, so a connection keeps few
// texts prepared. SQLite gives each new row the largest id plus one, so the
// rows of one statement take ids that follow each other, up to the last
// insert id. A statement that fails is undone whole and its rows are run one
// at a time, so the row that fails is the one reported, as it was alone.
// A text of another shape is always run one row at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/sqlite/CppSQLite3DBU.h"

class CRowInserts {
public:
    static constexpr size_t kMaxRows = 64;

    explicit CRowInserts(std::wstring sql);
    const std::wstring& Sql() const { return m_sql; }
    // One row's values in the order of the statement's placeholders; they
    // refer to the caller's texts, which must live until Insert.
    void Add(SqlArgs row) { m_rows.push_back(std::move(row)); }
    size_t Size() const { return m_rows.size(); }
    const SqlArgs& Row(size_t i) const { return m_rows[i]; }
    // Inserts the rows added since the last Insert; ids[i] is the record id
    // of row i. False at the first row that could not be stored (failed is
    // its index; CDBHelper has logged the error); the rows are kept until the
    // next Insert or Clear.
    bool Insert(CppSQLite3DBU& db, std::vector<int64_t>& ids, size_t& failed);
    void Clear() { m_rows.clear(); }

private:
    const std::wstring& Text(size_t rows);
    bool InsertOneByOne(CppSQLite3DBU& db, size_t from, size_t count, std::vector<int64_t>& ids, size_t& failed);

    std::wstring m_sql;
    std::wstring m_head;   // the text up to its values group; empty when it has no such shape
    std::wstring m_group;  // "(?, ...)"
    std::map<size_t, std::wstring> m_texts;  // by number of rows
    std::vector<SqlArgs> m_rows;
    SqlArgs m_args;  // the values of one statement
};
