// Cycles of the same account and taxpayer number (the user's own task and the
// timer's task) must not pull at the same time: both would read the same
// offset and store the same list twice. Each user has one gate; a cycle holds
// it for its pulls, and a second cycle waits, then reads the offsets the
// first stored. The proxy owns the gates of its tasks; any thread may ask.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class CPullGates {
public:
    // The user's gate, created on first use.
    std::shared_ptr<std::mutex> For(const std::wstring& account, const std::wstring& taxpayerNo);

private:
    std::mutex m_mutex;
    std::map<std::pair<std::wstring, std::wstring>, std::shared_ptr<std::mutex>> m_gates;
};
