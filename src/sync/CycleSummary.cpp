/*
 * Gathers the counts and reasons of a cycle per origin and turns them into one log line. Reset
 * opens the cycle, the recording methods reach their entry through At, which creates it on first
 * use, and Line formats the result without changing it. There is no lock, so calls must come from
 * one thread.
 */
#include "sync/CycleSummary.h"

#include "platform/base/Text.h"

namespace {

// A value inside the line's quotes: no quote or bar can break a reader's split.
std::wstring Quoted(const std::wstring& text) {
    std::wstring out = L"\"";
    for (wchar_t c : text) out += c == L'"' || c == L'|' || c < 0x20 ? L'?' : c;
    return out + L"\"";
}

}  // namespace

// Puts server text into a log line, so only ASCII letters and digits of the first 16 characters
// are kept: "E-01" shows as E01, and a code with none of them shows as "none".
std::wstring RefusalReason(bool headRead, const std::wstring& code) {
    if (!headRead) return L"reply not parsed (no envelope head)";
    std::wstring shown;
    for (wchar_t c : code.substr(0, 16))
        if ((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z')) shown += c;
    return L"the server refused the request (code " + (shown.empty() ? L"none" : shown) + L")";
}

void CCycleSummary::Reset() {
    m_origins.clear();
    m_start = std::chrono::steady_clock::now();
}

// The reference is valid only until the next new origin, because push_back may move the entries.
CCycleSummary::Origin& CCycleSummary::At(int32_t origin) {
    for (Origin& entry : m_origins)
        if (entry.origin == origin) return entry;
    m_origins.push_back(Origin());
    m_origins.back().origin = origin;
    return m_origins.back();
}

void CCycleSummary::Sent(int32_t origin) { ++At(origin).requests; }

void CCycleSummary::Failed(int32_t origin, const std::wstring& reason) {
    Origin& entry = At(origin);
    ++entry.failed;
    // The first reason is kept, while the count goes on. An empty reason gets a default word,
    // since empty means that none is set yet.
    if (entry.reason.empty()) entry.reason = reason.empty() ? L"failed" : reason;
}

void CCycleSummary::Skipped(int32_t origin, const std::wstring& reason) {
    Origin& entry = At(origin);
    if (entry.skipped.empty()) entry.skipped = reason.empty() ? L"skipped" : reason;
}

void CCycleSummary::Stored(int32_t origin, int32_t count) { At(origin).stored += count; }

void CCycleSummary::Announced(int32_t origin, int32_t count) { At(origin).announced += count; }

std::wstring CCycleSummary::Line(const std::wstring& taxpayerNo) const {
    std::wstring line = L"cycle summary taxpayer=" + taxpayerNo;
    for (const Origin& e : m_origins) {
        line += Text::Format(L" | origin=%d requests=%d failed=%d stored=%d announced=%d", e.origin,
                             e.requests, e.failed, e.stored, e.announced);
        if (!e.reason.empty()) line += L" reason=" + Quoted(e.reason);
        if (!e.skipped.empty()) line += L" skipped=" + Quoted(e.skipped);
    }
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start);
    return line + Text::Format(L" | ms=%d", static_cast<int32_t>(ms.count()));
}
