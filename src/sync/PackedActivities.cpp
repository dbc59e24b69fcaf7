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

// The texts CopyFields copies: all but reservedText.
using Text = BaseLib::CTString CActivity::*;
const Text kTexts[] = {&CActivity::activityName,  &CActivity::appId,       &CActivity::bizType,
                       &CActivity::publishDeptId, &CActivity::publishTime, &CActivity::validStartDate,
                       &CActivity::validEndDate,  &CActivity::appointment, &CActivity::receiverId,
                       &CActivity::mainPageType,  &CActivity::description};

struct Numbers {
    int32_t id, activityId, deficitActivityId, origin, handleState;
    bool validState, readState;
};

// Seven bits a byte, the last byte's high bit clear: a character below 128
// takes one byte, any wchar_t at most five, and every value comes back as it
// was (a text need not be valid Unicode to be packed).
unsigned char* PutNumber(uint32_t value, unsigned char* out) {
    while (value >= 0x80) {
        *out++ = static_cast<unsigned char>(value | 0x80);
        value >>= 7;
    }
    *out++ = static_cast<unsigned char>(value);
    return out;
}

size_t NumberSize(uint32_t value) {
    size_t size = 1;
    for (; value >= 0x80; value >>= 7) ++size;
    return size;
}

const unsigned char* TakeNumber(const unsigned char* in, uint32_t& value) {
    value = 0;
    for (int shift = 0;; shift += 7) {
        const unsigned char byte = *in++;
        value |= static_cast<uint32_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80)) return in;
    }
}

// The record packed at in, appended to list; where the next one starts.
const unsigned char* Unpack(const unsigned char* in, BaseLib::CList<CActivity>& list) {
    std::unique_ptr<CActivity> activity(new CActivity());
    Numbers numbers;
    std::memcpy(&numbers, in, sizeof numbers);
    in += sizeof numbers;
    activity->id = numbers.id;
    activity->activityId = numbers.activityId;
    activity->deficitActivityId = numbers.deficitActivityId;
    activity->origin = numbers.origin;
    activity->handleState = numbers.handleState;
    activity->validState = numbers.validState;
    activity->readState = numbers.readState;
    for (Text text : kTexts) {
        uint32_t length = 0, unit = 0;
        in = TakeNumber(in, length);
        std::wstring value(length, L'\0');  // made at its size: no spare room
        for (wchar_t& c : value) {
            in = TakeNumber(in, unit);
            c = static_cast<wchar_t>(unit);
        }
        activity.get()->*text = std::move(value);
    }
    if (!list.Add(activity.get())) throw std::bad_alloc();
    activity.release();
    return in;
}

}  // namespace

void CPackedActivities::Add(const CActivity& activity) {
    // Sized exactly, so a long text takes the room it needs, not its worst case.
    size_t need = sizeof(Numbers);
    for (Text text : kTexts) {
        const std::wstring& value = (activity.*text).Str();
        need += NumberSize(static_cast<uint32_t>(value.size()));
        for (wchar_t c : value) need += NumberSize(static_cast<uint32_t>(c));
    }
    // A record is never split: a block is read record by record.
    if (m_blocks.empty() || m_blocks.back().size - m_blocks.back().used < need) {
        Block block;
        block.size = std::max(kBlockSize, need);
        block.bytes.reset(new unsigned char[block.size]);
        m_blocks.push_back(std::move(block));
    }
    Block& block = m_blocks.back();
    unsigned char* out = block.bytes.get() + block.used;
    const Numbers numbers{activity.id,     activity.activityId,  activity.deficitActivityId,
                          activity.origin, activity.handleState, activity.validState,
                          activity.readState};
    std::memcpy(out, &numbers, sizeof numbers);
    out += sizeof numbers;
    for (Text text : kTexts) {
        const std::wstring& value = (activity.*text).Str();
        out = PutNumber(static_cast<uint32_t>(value.size()), out);
        for (wchar_t c : value) out = PutNumber(static_cast<uint32_t>(c), out);
    }
    block.used = static_cast<size_t>(out - block.bytes.get());
    ++m_count;
}

size_t CPackedActivities::Bytes() const {
    size_t reserved = 0;
    for (const Block& block : m_blocks) reserved += block.size;
    return reserved;
}

void CPackedActivities::MoveInto(BaseLib::CList<CActivity>& list) {
    std::vector<Block> blocks;
    blocks.swap(m_blocks);
    m_count = 0;
    for (Block& block : blocks) {
        const unsigned char* end = block.bytes.get() + block.used;
        for (const unsigned char* at = block.bytes.get(); at < end;) at = Unpack(at, list);
        block.bytes.reset();
    }
}
