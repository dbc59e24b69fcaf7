// What one synchronization cycle did, origin by origin: requests sent and
// failed (with the first reason, in plain words), pulls skipped and why,
// activities stored and announced, and the time taken. The facade has no slot
// for a cycle's outcome, so the task fills this as it goes and writes it once,
// as one log line, when the cycle ends; a host or a person reads that line to
// tell "no news" from "no network". Used on the task's own thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The reason of a reply whose envelope is not a success: no head, or the server's code.
std::wstring RefusalReason(bool headRead, const std::wstring& code);

class CCycleSummary {
public:
    // Forgets the last cycle and starts the clock.
    void Reset();
    void Sent(int32_t origin);
    void Failed(int32_t origin, const std::wstring& reason);
    void Skipped(int32_t origin, const std::wstring& reason);
    void Stored(int32_t origin, int32_t count);
    void Announced(int32_t origin, int32_t count);

    // "cycle summary taxpayer=T | origin=0 requests=2 failed=1 stored=0 announced=0
    // reason="..." | origin=1 ... skipped="..." | ms=12"
    std::wstring Line(const std::wstring& taxpayerNo) const;

private:
    struct Origin {
        int32_t origin = 0;
        int32_t requests = 0, failed = 0, stored = 0, announced = 0;
        std::wstring reason, skipped;
    };
    Origin& At(int32_t origin);

    std::vector<Origin> m_origins;  // in the order the cycle reached them
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};
