// Threads that work for one operation share its bound on repeated lines.
#include "platform/base/LogBudget.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "TestSupport.h"
#include "platform/base/Log.h"
#include "platform/base/Text.h"

using testing_support::LogCapture;

namespace {

// The tests pick their own lines out of the capture by this function name.
const wchar_t* const kFunction = L"LogBudgetTest::Worker";

int CountOf(const LogCapture& log, const std::wstring& message) {
    int n = 0;
    for (const auto& r : log.Records()) n += r.function == kFunction && r.message == message;
    return n;
}

// The number differs in each line but the format does not, and the budget counts by format, so all
// of these are one kind.
void LogLines(int count) {
    for (int i = 0; i < count; ++i) SKLOG(kFunction, L"fetch %d failed", i);
}

}  // namespace

TEST(LogBudget, AJoiningThreadCountsIntoTheOperationsBudgetAndOneSummaryTellsTheRest) {
    const int perThread = 30;
    LogCapture log;
    {
        LogBudget::Scope operation;
        // The handle is copied into each thread, where a second Scope built from it joins the
        // budget of this operation instead of opening a new one.
        const LogBudget::Shared budget = LogBudget::Current();
        std::thread helpers[2];
        for (std::thread& helper : helpers)
            helper = std::thread([budget] {
                LogBudget::Scope joined(budget);
                LogLines(perThread);
            });
        // The helpers must end before the operation's scope closes, or their lines would miss the
        // summary.
        for (std::thread& helper : helpers) helper.join();
        LogLines(perThread);
        // A thread that joins no budget is not bounded.
        std::thread alone([] { LogLines(perThread); });
        alone.join();
    }
    int lines = 0;
    // The prefix test leaves out the summary line, which begins with a number.
    for (const auto& r : log.Records()) lines += r.function == kFunction && r.message.rfind(L"fetch ", 0) == 0;
    // Three threads share the bound, 90 lines in all, and the thread outside adds its full 30.
    EXPECT_EQ(lines, LogBudget::kLinesPerKind + perThread);
    EXPECT_EQ(CountOf(log, Text::Format(L"%d more lines like this were not logged: %s",
                                        3 * perThread - LogBudget::kLinesPerKind, L"fetch %d failed")),
              1);
    EXPECT_TRUE(LogBudget::Current().budget == nullptr);  // every scope closed
}
