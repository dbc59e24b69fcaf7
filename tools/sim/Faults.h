// Fault injection for trying the module under a poor network: a fixed delay
// before every answer and, with a given probability, a failed answer (a 500,
// or a reply whose body is cut off after half of its announced length).
// Thread-safe; one instance serves every request.
#pragma once

#include <mutex>
#include <random>
#include <string>

namespace httplib {
struct Response;
}

namespace sim {

class Faults {
public:
    Faults(int latencyMs, double failRate, unsigned seed);

    void Delay() const;
    // Spoils the finished response when the dice say so; returns what was
    // done ("" when nothing), for the request log.
    std::string Apply(httplib::Response& res);

private:
    int m_latencyMs;
    double m_failRate;
    std::mutex m_mutex;
    std::mt19937 m_random;
};

}  // namespace sim
