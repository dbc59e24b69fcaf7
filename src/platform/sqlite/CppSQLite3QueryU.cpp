#include "platform/sqlite/CppSQLite3QueryU.h"

#include <sqlite3.h>

#include <cwctype>
#include <limits>

#include "platform/sqlite/CppSQLite3Connection.h"
#include "platform/sqlite/CppSQLite3Exception.h"
#include "platform/base/Text.h"

namespace {

// Column names are ASCII nearly always: those skip the locale's tables.
wchar_t UpperOf(wchar_t c) {
    if (c < 0x80) return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
    return static_cast<wchar_t>(std::towupper(c));
}

std::wstring Upper(const char* column) {
    std::wstring name = Text::FromUtf8(column ? column : "");
    for (wchar_t& c : name) c = UpperOf(c);
    return name;
}

bool SameName(const wchar_t* wanted, const std::wstring& upper) {
    size_t i = 0;
    for (; wanted[i] && i < upper.size(); ++i) {
        if (wanted[i] != upper[i] && UpperOf(wanted[i]) != upper[i]) return false;
    }
    return wanted[i] == L'\0' && i == upper.size();
}

}  // namespace

CppSQLite3QueryU::CppSQLite3QueryU(sqlite3_stmt* statement) : m_statement(statement), m_eof(false) { Step(); }

CppSQLite3QueryU::CppSQLite3QueryU(sqlite3_stmt* statement, std::shared_ptr<CppSQLite3Connection> owner)
    : m_statement(statement), m_owner(std::move(owner)), m_eof(false) {
    Step();
}

CppSQLite3QueryU::CppSQLite3QueryU(CppSQLite3QueryU&& other) noexcept
    : m_statement(other.m_statement),
      m_owner(std::move(other.m_owner)),
      m_eof(other.m_eof),
      m_names(std::move(other.m_names)),
      m_next(other.m_next) {
    // Without this both objects would release the same statement.
    other.m_statement = nullptr;
    other.m_eof = true;
}

CppSQLite3QueryU& CppSQLite3QueryU::operator=(CppSQLite3QueryU&& other) noexcept {
    if (this != &other) {
        // The cursor held so far is released before its statement and owner are overwritten.
        finalize();
        m_statement = other.m_statement;
        m_owner = std::move(other.m_owner);
        m_eof = other.m_eof;
        m_names = std::move(other.m_names);
        m_next = other.m_next;
        other.m_statement = nullptr;
        other.m_eof = true;
    }
    return *this;
}

CppSQLite3QueryU::~CppSQLite3QueryU() { finalize(); }

void CppSQLite3QueryU::finalize() {
    if (m_statement && m_owner)
        m_owner->GiveBack(m_statement);
    else if (m_statement)
        sqlite3_finalize(m_statement);
    m_statement = nullptr;
    m_owner.reset();
    m_names.clear();
    m_next = 0;
    m_eof = true;
}

void CppSQLite3QueryU::nextRow() {
    // Stepping a finished statement again could restart the query from its first row, so the end
    // is final.
    if (!m_statement || m_eof) return;
    Step();
}

void CppSQLite3QueryU::Step() {
    int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW) return;
    m_eof = true;
    if (rc != SQLITE_DONE) {
        sqlite3* db = sqlite3_db_handle(m_statement);
        // The message is read before finalize, which may change the connection's last error. A
        // throw from a constructor skips the destructor, so the statement must be released here.
        CppSQLite3Exception error(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        finalize();
        throw error;
    }
}

int CppSQLite3QueryU::ColumnIndex(const wchar_t* name) const {
    if (!m_statement) throw CppSQLite3Exception(SQLITE_MISUSE, "query holds no statement");
    if (m_names.empty()) {
        int count = sqlite3_column_count(m_statement);
        for (int i = 0; i < count; ++i) m_names.push_back(Upper(sqlite3_column_name(m_statement, i)));
    }
    // Rows are mostly read in column order, so the next column is tried first.
    int count = static_cast<int>(m_names.size());
    // Searches in a ring: with three columns and m_next at 2, the order is 2, 0, 1.
    for (int n = 0; n < count; ++n) {
        int i = (m_next + n) % count;
        if (SameName(name ? name : L"", m_names[static_cast<size_t>(i)])) {
            m_next = (i + 1) % count;
            return i;
        }
    }
    throw CppSQLite3Exception(SQLITE_RANGE, "no column named " + Text::ToUtf8(name ? name : L""));
}

int32_t CppSQLite3QueryU::getIntField(const wchar_t* name, int32_t defaultValue) const {
    // The name is looked up before the end is tested, so an unknown column raises an error even
    // when there are no rows.
    int index = ColumnIndex(name);
    if (m_eof || sqlite3_column_type(m_statement, index) == SQLITE_NULL) return defaultValue;
    sqlite3_int64 value = sqlite3_column_int64(m_statement, index);
    // 2147483647 is returned, while 2147483648 gives the default instead of a truncated number.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
        return defaultValue;
    }
    return static_cast<int32_t>(value);
}

int64_t CppSQLite3QueryU::getInt64Field(const wchar_t* name, int64_t defaultValue) const {
    int index = ColumnIndex(name);
    if (m_eof || sqlite3_column_type(m_statement, index) == SQLITE_NULL) return defaultValue;
    return sqlite3_column_int64(m_statement, index);
}

std::wstring CppSQLite3QueryU::getStringField(const wchar_t* name, const wchar_t* defaultValue) const {
    int index = ColumnIndex(name);
    std::wstring fallback = defaultValue ? defaultValue : L"";
    if (m_eof || sqlite3_column_type(m_statement, index) == SQLITE_NULL) return fallback;
    const unsigned char* text = sqlite3_column_text(m_statement, index);
    if (!text) return fallback;
    std::wstring out;
    if (!Text::Utf8ToWide(reinterpret_cast<const char*>(text),
                          static_cast<size_t>(sqlite3_column_bytes(m_statement, index)), out)) {
        throw CppSQLite3Exception(SQLITE_MISMATCH,
                                  "column " + Text::ToUtf8(name) + " holds text that is not UTF-8");
    }
    return out;
}
