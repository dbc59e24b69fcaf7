#include "platform/base/LogBudget.h"

#include <cwchar>
#include <string>
#include <vector>

#include "platform/base/Log.h"

namespace LogBudget {

namespace {

struct Kind {
    std::wstring function;
    std::wstring format;
    int logged = 0;
    int dropped = 0;
};

struct ThreadBudget {
    int depth = 0;
    bool summarising = false;
    std::vector<Kind> kinds;  // few: one per distinct line of the code
};

thread_local ThreadBudget t_budget;

Kind* Find(const wchar_t* function, const wchar_t* format) {
    for (Kind& kind : t_budget.kinds)
        if (kind.format == format && kind.function == function) return &kind;
    return nullptr;
}

}  // namespace

Scope::Scope() { ++t_budget.depth; }

Scope::~Scope() {
    if (--t_budget.depth > 0) return;
    std::vector<Kind> kinds;
    kinds.swap(t_budget.kinds);
    t_budget.summarising = true;
    for (const Kind& kind : kinds)
        if (kind.dropped > 0)
            SKLOG(kind.function.c_str(), L"%d more lines like this were not logged: %s", kind.dropped,
                  kind.format.c_str());
    t_budget.summarising = false;
}

bool Admit(const wchar_t* function, const wchar_t* format) {
    if (t_budget.depth == 0 || t_budget.summarising) return true;
    try {
        const wchar_t* fn = function ? function : L"";
        const wchar_t* fmt = format ? format : L"";
        Kind* kind = Find(fn, fmt);
        if (!kind) {
            t_budget.kinds.push_back(Kind{fn, fmt, 0, 0});
            kind = &t_budget.kinds.back();
        }
        if (kind->logged < kLinesPerKind) {
            ++kind->logged;
            return true;
        }
        ++kind->dropped;
        return false;
    } catch (...) {
        return true;  // no memory to count: the line goes as it always did
    }
}

}  // namespace LogBudget
