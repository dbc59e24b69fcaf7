#include "platform/base/LogBudget.h"

#include <cwchar>
#include <memory>
#include <mutex>
#include <new>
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
    std::mutex mutex;  // threads that joined it count into it at once
    int depth = 0;
    std::vector<Kind> kinds;  // few: one per distinct line of the code
};

// The outermost open scope owns its thread's budget; the thread only points
// at it. A plain pointer: a thread_local object with a destructor crashes at
// thread exit in the Windows build, and no budget outlives its scope anyway.
thread_local ThreadBudget* t_budget = nullptr;

Kind* Find(ThreadBudget& budget, const wchar_t* function, const wchar_t* format) {
    for (Kind& kind : budget.kinds)
        if (kind.format == format && kind.function == function) return &kind;
    return nullptr;
}

}  // namespace

Shared Current() { return Shared{t_budget}; }

// Without memory for a budget the scope admits every line.
Scope::Scope() { Open(); }

Scope::Scope(Shared joined) {
    if (!joined.budget || joined.budget == t_budget) {
        Open();
        return;
    }
    ThreadBudget* budget = static_cast<ThreadBudget*>(joined.budget);
    {
        std::lock_guard<std::mutex> guard(budget->mutex);
        ++budget->depth;
    }
    m_joined = budget;
    m_before = t_budget;
    t_budget = budget;
}

void Scope::Open() {
    if (!t_budget) {
        m_own = new (std::nothrow) ThreadBudget();
        t_budget = static_cast<ThreadBudget*>(m_own);
    }
    if (!t_budget) return;
    std::lock_guard<std::mutex> guard(t_budget->mutex);
    ++t_budget->depth;
}

Scope::~Scope() {
    ThreadBudget* open = t_budget;  // the joined one, when this scope joined
    if (m_joined) t_budget = static_cast<ThreadBudget*>(m_before);
    if (open) {
        std::lock_guard<std::mutex> guard(open->mutex);
        --open->depth;
    }
    if (!m_own) return;
    std::unique_ptr<ThreadBudget> budget(static_cast<ThreadBudget*>(m_own));
    t_budget = nullptr;  // the summaries themselves are always written
    for (const Kind& kind : budget->kinds)
        if (kind.dropped > 0)
            SKLOG(kind.function.c_str(), L"%d more lines like this were not logged: %s", kind.dropped,
                  kind.format.c_str());
}

bool Admit(const wchar_t* function, const wchar_t* format) {
    if (!t_budget) return true;
    std::lock_guard<std::mutex> guard(t_budget->mutex);
    if (t_budget->depth == 0) return true;
    try {
        const wchar_t* fn = function ? function : L"";
        const wchar_t* fmt = format ? format : L"";
        Kind* kind = Find(*t_budget, fn, fmt);
        if (!kind) {
            t_budget->kinds.push_back(Kind{fn, fmt, 0, 0});
            kind = &t_budget->kinds.back();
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
