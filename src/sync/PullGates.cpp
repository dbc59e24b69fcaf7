/*
 * Creates and hands out one shared mutex per user; m_mutex guards only the table, not the pulls.
 */
#include "sync/PullGates.h"

std::shared_ptr<std::mutex> CPullGates::For(const std::wstring& account, const std::wstring& taxpayerNo) {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::shared_ptr<std::mutex>& gate = m_gates[{account, taxpayerNo}];
    if (!gate) gate = std::make_shared<std::mutex>();
    return gate;
}
