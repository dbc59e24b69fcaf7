// A value bound to one "?" of a statement: an integer (32 or 64 bits) or a wide text.
// Every value reaches SQL this way, never as part of the statement text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "skiffline/TString.h"

struct SqlArg {
    SqlArg(int32_t value) : isText(false), number(value) {}
    SqlArg(int64_t value) : isText(false), number(value) {}
    SqlArg(const wchar_t* value) : isText(true), number(0), text(value ? value : L"") {}
    SqlArg(const std::wstring& value) : isText(true), number(0), text(value) {}
    SqlArg(const BaseLib::CTString& value) : isText(true), number(0), text(value.Str()) {}

    bool isText;
    int64_t number;
    std::wstring text;
};

using SqlArgs = std::vector<SqlArg>;

// The statement with its values for log lines: "sql [1, 'text']".
std::wstring DescribeSql(const std::wstring& sql, const SqlArgs& args);
