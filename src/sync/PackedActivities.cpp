#include "sync/PackedActivities.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// Below malloc's threshold for blocks of their own: a block given back is
// room the records made after it are placed in.
constexpr size_t kBlockSize = 64 * 1024;

using Text = BaseLib::CTString CActivity::*;
const Text kTexts[] = {&CActivity::activityName,   &CActivity::appId,        &CActivity::bizType,
                       &CActivity::publishDeptId,  &CActivity::publishTime,  &CActivity::validStartDate,
                       &CActivity::validEndDate,   &CActivity::appointment,  &CActivity::receiverId,
                       &CActivity::mainPageType,   &CActivity::description};

struct Numbers {
    int32_t id, activityId, deficitActivityId, origin, handleState;
    bool validState, readState;
};

const char* Take(const char* from, void* to, size_t size) {
    std::memcpy(to, from, size);
    return from + size;
}

// The record packed at from, appended to list; where the next one starts.
const char* Unpack(const char* from, BaseLib::CList<CActivity>& list) {
    std::unique_ptr<CActivity> activity(new CActivity());
    Numbers numbers;
    from = Take(from, &numbers, sizeof numbers);
    activity->id = numbers.id;
    activity->activityId = numbers.activityId;
    activity->deficitActivityId = numbers.deficitActivityId;
    activity->origin = numbers.origin;
    activity->handleState = numbers.handleState;
    activity->validState = numbers.validState;
    activity->readState = numbers.readState;
    for (Text text : kTexts) {
        uint32_t length = 0;
        from = Take(from, &length, sizeof length);
        std::wstring value(length, L'\0');  // made at its size: no spare room
        from = Take(from, &value[0], length * sizeof(wchar_t));
        activity.get()->*text = std::move(value);
    }
    if (!list.Add(activity.get())) throw std::bad_alloc();
    activity.release();
    return from;
}

}  // namespace

void CPackedActivities::Add(const CActivity& activity) {
    size_t size = sizeof(Numbers);
    for (Text text : kTexts) size += sizeof(uint32_t) + (activity.*text).Str().size() * sizeof(wchar_t);
    // A record is never split: a block is read record by record.
    if (m_blocks.empty() || m_blocks.back().capacity() - m_blocks.back().size() < size) {
        m_blocks.emplace_back();
        m_blocks.back().reserve(std::max(kBlockSize, size));
    }
    const Numbers numbers{activity.id,         activity.activityId, activity.deficitActivityId,
                          activity.origin,     activity.handleState, activity.validState,
                          activity.readState};
    Put(&numbers, sizeof numbers);
    for (Text text : kTexts) {
        const std::wstring& value = (activity.*text).Str();
        const uint32_t length = static_cast<uint32_t>(value.size());
        Put(&length, sizeof length);
        Put(value.data(), value.size() * sizeof(wchar_t));
    }
    ++m_count;
}

void CPackedActivities::Put(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    m_blocks.back().insert(m_blocks.back().end(), bytes, bytes + size);
}

void CPackedActivities::MoveInto(BaseLib::CList<CActivity>& list) {
    std::vector<std::vector<char>> blocks;
    blocks.swap(m_blocks);
    m_count = 0;
    for (std::vector<char>& block : blocks) {
        for (const char* at = block.data(); at < block.data() + block.size();) at = Unpack(at, list);
        std::vector<char>().swap(block);
    }
}
