// A bound on repeated log lines within one operation. While a scope is open on
// a thread, each line (by its function and format) is written at most a fixed
// number of times; the rest are counted, and when the outermost scope closes
// one summary per such line tells how many were left out. Server input of a
// million elements thus costs a few dozen lines, not millions. Scopes nest (an
// operation calling another shares the outer one's counts); each thread has
// its own, unless a thread that works for an operation joins the budget of
// the thread that runs it.
#pragma once

#include <cstddef>

namespace LogBudget {

constexpr int kLinesPerKind = 20;

// The budget of the scopes open on a thread; null when none is open.
struct Shared {
    void* budget = nullptr;
};
Shared Current();

class Scope {
public:
    Scope();
    // Counts into another thread's budget (a new one of its own when that is
    // null) while open; it must close before the scope that owns that budget.
    explicit Scope(Shared joined);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    void Open();

    void* m_own = nullptr;     // the thread's budget, when this is the outermost scope
    void* m_joined = nullptr;  // another thread's budget, counted into
    void* m_before = nullptr;  // the budget this thread had before joining
};

// False when the line is over the budget of the open scope (it is then counted).
bool Admit(const wchar_t* function, const wchar_t* format);

}  // namespace LogBudget
