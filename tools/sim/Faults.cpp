/*
 * Delays answers and spoils a random share of them. Delay runs before a handler and Apply after
 * it, on the finished response. The two random draws share one generator, so they are made under
 * the mutex; the rest touches only the caller's own response and needs no lock.
 */
#include "Faults.h"

#include <httplib.h>

#include <chrono>
#include <memory>
#include <thread>

namespace sim {

Faults::Faults(int latencyMs, double failRate, unsigned seed)
    : m_latencyMs(latencyMs), m_failRate(failRate), m_random(seed) {}

void Faults::Delay() const {
    if (m_latencyMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_latencyMs));
}

std::string Faults::Apply(httplib::Response& res) {
    if (m_failRate <= 0) return "";
    bool fail;
    bool cut;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        fail = std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < m_failRate;
        cut = std::uniform_int_distribution<int>(0, 1)(m_random) == 1;
    }
    if (!fail) return "";
    // A body of one byte has no half to send (1 / 2 = 0), so it gets the 500 as well.
    if (!cut || res.body.size() < 2) {
        res.status = 500;
        res.set_content("injected failure", "text/plain");
        return "injected 500";
    }
    // The full length is announced, half is sent, then the connection is dropped.
    auto body = std::make_shared<std::string>(std::move(res.body));
    std::string type = res.get_header_value("Content-Type");
    size_t half = body->size() / 2;
    res.body.clear();
    // The provider runs after Apply has returned, so the shared pointer keeps the body alive. With
    // 9 bytes, half is 4: the first call writes bytes 0 to 3, the next comes at offset 4 and
    // returns false, which ends the connection.
    res.set_content_provider(body->size(), type.empty() ? "application/octet-stream" : type.c_str(),
                             [body, half](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= half) return false;
                                 sink.write(body->data() + offset, half - offset);
                                 return true;
                             });
    return "injected cut-off after " + std::to_string(half) + " of " + std::to_string(body->size()) +
           " bytes";
}

}  // namespace sim
