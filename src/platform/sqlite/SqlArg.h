// A value bound to one "?" of a statement: an integer (32 or 64 bits) or a wide text.
// Every value reaches SQL this way, never as part of the statement text.
// A text the caller holds is referred to, not copied, so the values must not
// outlive the texts they were made from (they live for one statement's use);
// a temporary text is moved into the value and kept there.
#pragma once

#include <cstdint>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "skiffline/TString.h"

struct SqlArg {
    SqlArg(int32_t value) : isText(false), number(value) {}
    SqlArg(int64_t value) : isText(false), number(value) {}
    SqlArg(const wchar_t* value) : isText(true), number(0), m_text(value ? value : L"") {}
    SqlArg(const std::wstring& value) : isText(true), number(0), m_text(value) {}
    SqlArg(std::wstring&& value) : isText(true), number(0), m_owned(std::move(value)), m_owns(true) {
        m_text = m_owned;
    }
    // A const temporary too (the result of "a ? b() : constMember" is one).
    SqlArg(const std::wstring&& value) : SqlArg(std::wstring(value)) {}
    SqlArg(const BaseLib::CTString& value) : SqlArg(value.Str()) {}
    SqlArg(const BaseLib::CTString&& value) : SqlArg(std::wstring(value.Str())) {}
    SqlArg(const SqlArg& other)
        : isText(other.isText), number(other.number), m_text(other.m_text), m_owned(other.m_owned),
          m_owns(other.m_owns) {
        if (m_owns) m_text = m_owned;
    }
    SqlArg& operator=(const SqlArg& other) {
        if (this == &other) return *this;
        isText = other.isText;
        number = other.number;
        m_owned = other.m_owned;
        m_owns = other.m_owns;
        m_text = m_owns ? std::wstring_view(m_owned) : other.m_text;
        return *this;
    }

    std::wstring_view text() const { return m_text; }
    // The same value referring to this one's text, which must outlive it.
    SqlArg Referring() const {
        SqlArg view(int64_t{0});
        view.isText = isText;
        view.number = number;
        view.m_text = m_text;
        return view;
    }

    bool isText;
    int64_t number;

private:
    std::wstring_view m_text;
    std::wstring m_owned;  // a temporary's text
    bool m_owns = false;
};

using SqlArgs = std::vector<SqlArg>;

// The statement with its values for log lines: "sql [1, 'text']".
std::wstring DescribeSql(const std::wstring& sql, const SqlArgs& args);
