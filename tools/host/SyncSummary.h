// The module's summary of one synchronization cycle, read back from its log:
// the facade has no slot for a cycle's outcome, so the module writes one line
// per cycle ("cycle summary taxpayer=T | origin=0 requests=2 failed=1 ...")
// and the host reads the line of its own taxpayer.
#pragma once

#include <string>
#include <vector>

namespace host {

struct OriginOutcome {
    int origin = 0;
    int requests = 0, failed = 0, stored = 0, announced = 0;
    std::string reason;   // the first failure, in plain words
    std::string skipped;  // why a pull was not made, or empty
};

struct CycleOutcome {
    std::vector<OriginOutcome> origins;
    int milliseconds = 0;
};

// False when the line is not the summary of this taxpayer's cycle.
bool ParseCycleSummary(const std::string& line, const std::string& taxpayerNo, CycleOutcome& outcome);

}  // namespace host
