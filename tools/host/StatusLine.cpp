/*
 * Draws the status line from a background thread that the constructor starts and Stop joins. The
 * thread tests m_running once per redraw, so Stop may wait for a 100 ms sleep and a call of the
 * describe function, which runs on that thread.
 */
#include "StatusLine.h"

#include <cstdio>

#include "ToolOs.h"

namespace host {

StatusLine::StatusLine(std::function<std::string()> describe)
    : m_describe(std::move(describe)), m_start(std::chrono::steady_clock::now()) {
    if (s_silenced || !toolos::IsTerminal(stderr)) return;
    // Set before the thread starts, or its loop could end at once.
    m_running = true;
    m_thread = std::thread([this] {
        static const char spinner[] = "|/-\\";
        for (int tick = 0; m_running; ++tick) {
            std::fprintf(stderr, "\r\033[K%c %5.1f s  %s", spinner[tick % 4], ElapsedSeconds(),
                         m_describe().c_str());
            std::fflush(stderr);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    });
}

void StatusLine::Stop() {
    m_running = false;
    // A second Stop, such as the destructor's, finds nothing to join.
    if (m_thread.joinable()) m_thread.join();
}

double StatusLine::ElapsedSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

}  // namespace host
