// Cycles of the same account and taxpayer number (the user's own task and the
// timer's task) must not pull at the same time: both would read the same
// offset and store the same list twice. Each user has one gate; a cycle holds
// it for its pulls, and a second cycle waits, then reads the offsets the
// first stored. Gates live as long as the module.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace PullGate {

// The user's gate, created on first use.
std::shared_ptr<std::mutex> For(const std::wstring& account, const std::wstring& taxpayerNo);

}  // namespace PullGate
