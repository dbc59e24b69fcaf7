// One element of an activity array read straight from its bytes into a
// record, without a JSON tree, when the element is plain: strict JSON
// without comments, reals, long numbers, surrogate escapes or deep nesting,
// whose members GetActivity reads are of the types it reads without a
// complaint (a missing "requirement", "deficitActivityId" or "fileId" is
// complained about in the same words). Any other element is left to
// Json::Reader and GetActivity, which stay the reading of record: for the
// elements taken here the record and the log lines are theirs, duplicate
// names included (the last one counts).
#pragma once

#include <cstdint>

#include "skiffline/Records.h"

class CElementReader {
public:
    // Elements nested deeper than this are left to the reader.
    static constexpr int kMaxDepth = 32;

    // Fills the new activity of the origin from the element's bytes; false,
    // with the activity untouched, when the element is not plain.
    static bool Read(const char* begin, const char* end, int32_t origin, CActivity& activity);
};
