/*
 * Joins a statement and its values for logging: "a=? AND b=?" with 5 and x gives "a=? AND b=? [5,
 * 'x']".
 */
#include "platform/sqlite/SqlArg.h"

std::wstring DescribeSql(const std::wstring& sql, const SqlArgs& args) {
    if (args.empty()) return sql;
    std::wstring out = sql + L" [";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += L", ";
        if (args[i].isText)
            out.append(L"'").append(args[i].text()).append(L"'");
        else
            out += std::to_wstring(args[i].number);
    }
    return out + L"]";
}
