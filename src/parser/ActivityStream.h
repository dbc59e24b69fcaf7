// An activity-list reply read without the JSON tree of its activity array.
// The envelope (head, offset and every other member) is parsed as a document
// of its own with the array left empty; the array's elements are found by a
// small splitter that follows JsonCpp's tokens (strings and their escapes,
// brackets, numbers, literals and the comments the reader allows) and each is
// read alone when it is read: straight from its bytes when it is plain
// (CElementReader), else parsed by Json::Reader, so values, leniency and
// errors stay the reader's: a reply is accepted exactly when the reader
// accepts it whole, and gives the same activities. A reply whose array the splitter
// cannot place (an escaped member name, an unusual shape) is parsed whole, as
// before, and read from that tree.
//
// Before anything is read, the revoking ids of the whole list are known (the
// "deficitActivityId" of each element, told from its bytes where they are
// plain, else by parsing that element), and for each element whether it may
// carry a form file (a file type that may read as "1"). The stream reads the
// reply in the block it came in (a long reply may leave no room for a second
// one) and gives it back once the whole list is stored. One thread.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "shared/ActivitySource.h"
#include "skiffline/Records.h"

class CActivityStream : public IActivitySource {
public:
    // Nesting levels an element may have: the reader's limit less the three
    // (root, body, array) above it.
    static constexpr int kElementNesting = 996;

    // False when the reply is not one JSON document as the reader takes it.
    // The activities read are of the origin.
    bool Open(std::string reply, int32_t origin);
    // The envelope: the reply with the activity array empty (or whole, when it was not placed).
    const Json::Value& Envelope() const { return m_envelope; }
    size_t Count() const override { return m_count; }
    // The deficitActivityId of every element.
    const std::unordered_set<int32_t>& RevokedIds() const override { return m_revoked; }
    // False only when element i surely carries no form file (and not yet done).
    bool MayHaveForm(size_t i) const override { return i >= m_items.size() || m_items[i].mayHaveForm; }
    // New records of the elements, owned by the stream until the next Load.
    bool Load(size_t first, size_t count, std::vector<CActivity*>& batch) override;
    bool LoadAt(const std::vector<size_t>& places, std::vector<CActivity*>& batch) override;
    // Fills a new activity of the origin from element i, as GetActivityList
    // would; false when the element does not parse (the reply is then not JSON).
    bool Read(size_t i, int32_t origin, CActivity& activity) const;
    // True once a Read failed.
    bool ReadFailed() const override { return m_readFailed; }
    // True once Open or a Read failed for want of memory.
    bool OutOfMemory() const override { return m_outOfMemory; }
    // Gives back the reply, what was found in it and the last batch once every
    // element is done (upTo is Count()); the revoking ids stay.
    void Done(size_t upTo) override;

    CActivityStream() = default;
    ~CActivityStream() override = default;
    CActivityStream(const CActivityStream&) = delete;
    CActivityStream& operator=(const CActivityStream&) = delete;

private:
    struct Item {
        size_t begin = 0;  // bytes of the element in the reply
        size_t end = 0;
        bool mayHaveForm = true;
    };
    bool Split(const char* data, size_t arrayBegin, size_t arrayEnd);
    bool Summarize();
    bool ParseElement(size_t i, Json::Value& value) const;
    // The bytes of element i, null once given back.
    const char* BytesOf(size_t i) const;

    // The reply, in the block it came in; empty once given back.
    std::string m_bytes;
    int32_t m_origin = 0;
    BaseLib::CList<CActivity> m_batch;
    Json::Value m_envelope;
    const Json::Value* m_tree = nullptr;  // the array in the envelope when it was parsed whole
    std::vector<Item> m_items;
    size_t m_count = 0;  // the elements, also once their items are given back
    std::unordered_set<int32_t> m_revoked;
    mutable bool m_readFailed = false;
    mutable bool m_outOfMemory = false;
    mutable Json::Reader m_reader;
};
