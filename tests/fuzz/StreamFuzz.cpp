// The activity stream agrees with the reader's whole parse on every input
// (accept or refuse, head, offset, activities); a difference stops the run.
#include <cstdio>
#include <cstdlib>

#include "FuzzSupport.h"
#include "StreamDifferential.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::Scratch();
    std::string reply(reinterpret_cast<const char*>(data), size);
    std::string difference = streamcheck::Differences(reply);
    if (!difference.empty()) {
        std::fprintf(stderr, "stream and whole parse differ: %s\n", difference.c_str());
        std::abort();
    }
    return 0;
}
