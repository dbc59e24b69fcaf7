// The host's notices of a stored list while the list is being stored: the
// fields CActivity::CopyFields copies, packed one after another in blocks
// (numbers, then each text's length and characters, seven bits a byte),
// instead of a record of its own per activity with a heap block per text.
// The records the host is handed are made from them only once the store has
// given back its memory, so the records of a long list never coexist with
// the reply and the database's cache. One thread.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "skiffline/Records.h"

class CPackedActivities {
public:
    // Packs what CopyFields would copy of activity; throws std::bad_alloc.
    void Add(const CActivity& activity);
    size_t Count() const { return m_count; }
    // The bytes the blocks hold.
    size_t Bytes() const;
    // Appends a record for every packed activity, in the order added, with
    // what CopyFields gives; each block is given back once it is read, and
    // nothing stays packed. Throws std::bad_alloc (the records made stay in list).
    void MoveInto(BaseLib::CList<CActivity>& list);

private:
    struct Block {
        std::unique_ptr<unsigned char[]> bytes;
        size_t size = 0;
        size_t used = 0;
    };
    std::vector<Block> m_blocks;
    size_t m_count = 0;
};
