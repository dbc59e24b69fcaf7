// Runs a facade operation so that no exception reaches the host: anything
// thrown (in practice only an allocation failure) becomes the operation's
// failure result and a log line under its name.
#pragma once

#include <utility>

#include "platform/base/Log.h"

template <typename R, typename F>
R Contained(const wchar_t* function, R failure, F&& body) {
    try {
        return std::forward<F>(body)();
    } catch (...) {
        SKLOG(function, L"%s", L"unexpected exception");
        return failure;
    }
}

template <typename F>
void ContainedVoid(const wchar_t* function, F&& body) {
    try {
        std::forward<F>(body)();
    } catch (...) {
        SKLOG(function, L"%s", L"unexpected exception");
    }
}
