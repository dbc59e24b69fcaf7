#include "sync/PullGate.h"

#include <map>
#include <utility>

namespace PullGate {

std::shared_ptr<std::mutex> For(const std::wstring& account, const std::wstring& taxpayerNo) {
    // Never destroyed: a cycle may still ask while the module is unloading.
    static std::mutex* tableMutex = new std::mutex();
    static auto* table = new std::map<std::pair<std::wstring, std::wstring>, std::shared_ptr<std::mutex>>();
    std::lock_guard<std::mutex> guard(*tableMutex);
    std::shared_ptr<std::mutex>& gate = (*table)[{account, taxpayerNo}];
    if (!gate) gate = std::make_shared<std::mutex>();
    return gate;
}

}  // namespace PullGate
