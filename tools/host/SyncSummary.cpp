/*
 * Turns one log line into a CycleOutcome. ParseCycleSummary finds the lead text, cuts the rest at
 * each " |" and reads the parts through Value and Number, which look up key=value pairs. The parts
 * keep their leading blank, because the lookup needs it.
 */
#include "SyncSummary.h"

#include <cstdlib>

namespace host {
namespace {

// The value of key=... in a part: up to the next blank, or inside quotes.
std::string Value(const std::string& part, const std::string& key) {
    // The blank before the key keeps it from matching the tail of a longer one: "ms" is not found
    // in "items=3".
    size_t at = part.find(" " + key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 2;
    if (at < part.size() && part[at] == '"') {
        size_t end = part.find('"', at + 1);
        return part.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    }
    return part.substr(at, part.find(' ', at) - at);
}

// A missing key gives an empty value and so 0.
int Number(const std::string& part, const std::string& key) { return std::atoi(Value(part, key).c_str()); }

}  // namespace

bool ParseCycleSummary(const std::string& line, const std::string& taxpayerNo, CycleOutcome& outcome) {
    const std::string lead = "cycle summary taxpayer=" + taxpayerNo + " |";
    size_t at = line.find(lead);
    if (at == std::string::npos) return false;
    outcome = CycleOutcome();
    // Points at the bar that closes the lead. From "| origin=0 requests=2 | ms=40" the loop cuts "
    // origin=0 requests=2" and then " ms=40", moving start to the next bar each time.
    size_t start = at + lead.size() - 1;
    while (start < line.size()) {
        size_t end = line.find(" |", start + 1);
        std::string part =
            line.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        if (part.find(" origin=") == 0) {
            OriginOutcome o;
            o.origin = Number(part, "origin");
            o.requests = Number(part, "requests");
            o.failed = Number(part, "failed");
            o.stored = Number(part, "stored");
            o.announced = Number(part, "announced");
            o.reason = Value(part, "reason");
            o.skipped = Value(part, "skipped");
            outcome.origins.push_back(o);
        } else if (part.find(" ms=") == 0) {
            outcome.milliseconds = Number(part, "ms");
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

}  // namespace host
