#include "store/RowInserts.h"

#include <cwctype>
#include <exception>

#include "platform/sqlite/CppSQLite3Exception.h"
#include "store/DBHelper.h"

namespace {

bool StartsWithWord(const std::wstring& text, size_t at, const wchar_t* word) {
    for (; *word; ++word, ++at)
        if (at >= text.size() || static_cast<wchar_t>(std::towupper(static_cast<wint_t>(text[at]))) != *word) return false;
    return true;
}

// Where "VALUES (" of a plain "INSERT INTO" text begins, its group running to
// the text's end (blanks and a ";" after it allowed); npos for other shapes:
// "INSERT OR IGNORE" would leave gaps in the ids, a SELECT has no group.
size_t GroupStart(const std::wstring& sql, size_t& groupEnd) {
    size_t first = sql.find_first_not_of(L" \t\r\n");
    if (first == std::wstring::npos || !StartsWithWord(sql, first, L"INSERT") ||
        sql.find_first_not_of(L" \t\r\n", first + 6) == std::wstring::npos ||
        !StartsWithWord(sql, sql.find_first_not_of(L" \t\r\n", first + 6), L"INTO "))
        return std::wstring::npos;
    size_t last = sql.find_last_not_of(L" \t\r\n;");
    if (last == std::wstring::npos || sql[last] != L')') return std::wstring::npos;
    size_t open = sql.rfind(L'(', last);
    if (open == std::wstring::npos || sql.find(L')', open) != last || sql.find(L'\'', open) != std::wstring::npos)
        return std::wstring::npos;
    size_t word = sql.find_last_not_of(L" \t\r\n", open - 1);
    if (word == std::wstring::npos || word < 5 || !StartsWithWord(sql, word - 5, L"VALUES")) return std::wstring::npos;
    groupEnd = last + 1;
    return open;
}

}  // namespace

CRowInserts::CRowInserts(std::wstring sql) : m_sql(std::move(sql)) {
    size_t end = 0;
    size_t open = GroupStart(m_sql, end);
    if (open == std::wstring::npos) return;
    m_head = m_sql.substr(0, open);
    m_group = m_sql.substr(open, end - open);
}

const std::wstring& CRowInserts::Text(size_t rows) {
    std::wstring& text = m_texts[rows];
    if (text.empty()) {
        text.reserve(m_head.size() + rows * (m_group.size() + 1));
        text = m_head + m_group;
        for (size_t i = 1; i < rows; ++i) text.append(L",").append(m_group);
    }
    return text;
}

bool CRowInserts::Insert(CppSQLite3DBU& db, std::vector<int64_t>& ids, size_t& failed) {
    ids.assign(m_rows.size(), 0);
    size_t done = 0;
    while (done < m_rows.size()) {
        size_t rows = m_rows.size() - done;
        if (rows > kMaxRows) rows = kMaxRows;
        while (rows & (rows - 1)) rows &= rows - 1;  // the largest power of two within it
        if (rows == 1 || m_head.empty()) {
            if (!InsertOneByOne(db, done, 1, ids, failed)) return false;
            ++done;
            continue;
        }
        m_args.clear();
        for (size_t i = done; i < done + rows; ++i)
            for (const SqlArg& arg : m_rows[i]) m_args.push_back(arg.Referring());
        bool stored = false;
        try {
            db.execDML(Text(rows), m_args);
            stored = true;
        } catch (const std::exception&) {
            stored = false;  // undone whole: told row by row below
        }
        if (stored) {
            int64_t last = db.lastInsertRowId();
            for (size_t i = 0; i < rows; ++i) ids[done + i] = last - static_cast<int64_t>(rows - 1 - i);
        } else if (!InsertOneByOne(db, done, rows, ids, failed)) {
            return false;
        }
        done += rows;
    }
    return true;
}

bool CRowInserts::InsertOneByOne(CppSQLite3DBU& db, size_t from, size_t count, std::vector<int64_t>& ids,
                                 size_t& failed) {
    for (size_t i = from; i < from + count; ++i) {
        if (!CDBHelper::ExecuteDML(m_sql, db, m_rows[i])) {
            failed = i;
            return false;
        }
        ids[i] = db.lastInsertRowId();
    }
    return true;
}
