// Runs synchronization cycles of one user, back to back, until it is killed.
// The module folder and data root come from the environment the test set.
// It writes "S" to standard output when it starts its first cycle and "F"
// after each cycle that ended, so the killer knows how far it got. Options
// after the settings: "--receipt=ID" first sets the user and asks for that
// activity's receipt; "--hold-mb=MB" holds that many MB of address space
// first, in 32 MB pieces, as a busy host does, and "--largest-free-mb=MB"
// then holds more until no larger block is left free (the largest block left
// free goes to standard error).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "TestOs.h"
#include "entry/ChannelProxy.h"
#include "platform/base/Text.h"
#include "skiffline/IChannelNotifyHandler.h"

namespace {

void Say(char what) {
    std::fputc(what, stdout);
    std::fflush(stdout);
}

class Finished : public IChannelNotifyHandler {
public:
    bool OnNotify(const wchar_t*, const wchar_t*, int, BaseLib::CList<CActivity>*) override { return true; }
    bool OnStateNotify(int, const wchar_t*, int, int) override { return true; }
    void OnSyncFinished(const wchar_t*) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    void WaitFor(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_count >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    const char* receipt = nullptr;
    size_t holdMb = 0;
    size_t largestFreeMb = 0;
    for (int i = 5; i < argc; ++i) {
        if (std::strncmp(argv[i], "--receipt=", 10) == 0)
            receipt = argv[i] + 10;
        else if (std::strncmp(argv[i], "--hold-mb=", 10) == 0)
            holdMb = std::strtoul(argv[i] + 10, nullptr, 10);
        else if (std::strncmp(argv[i], "--largest-free-mb=", 18) == 0)
            largestFreeMb = std::strtoul(argv[i] + 18, nullptr, 10);
        else
            return 2;
    }
    testing_support::AddressSpaceHold hold(size_t{32} << 20, holdMb / 32);
    if (hold.HeldBytes() != (holdMb / 32) * (size_t{32} << 20)) return 3;
    if (largestFreeMb > 0 && !hold.LeaveLargestFree(largestFreeMb << 20)) return 3;
    if (holdMb > 0)
        std::fprintf(stderr, "held %u MB, largest free block %u MB\n",
                     static_cast<unsigned>(hold.HeldBytes() >> 20),
                     static_cast<unsigned>(testing_support::AddressSpaceHold::LargestFreeBlock() >> 20));
    std::fflush(stderr);
    std::wstring account = Text::FromUtf8(argv[1]), taxpayer = Text::FromUtf8(argv[2]);
    std::wstring token = Text::FromUtf8(argv[3]), settings = Text::FromUtf8(argv[4]);
    CChannelProxy* proxy = CChannelProxy::GetInstance();
    if (receipt) {
        proxy->SetUserInfo(account.c_str(), taxpayer.c_str(), L"g", L"p", L"pos", token.c_str(), L"k|1");
        proxy->SendReceipt(std::atoi(receipt), L"", L"", 1, 0);
    }
    Finished finished;
    proxy->SetSyncNotifyHandler(&finished);
    CChannelTask* task = proxy->FindOrCreateTask(account, taxpayer, L"", L"", 0);
    Say('S');
    for (int cycle = 1;; ++cycle) {
        proxy->GetRemoteData(account.c_str(), taxpayer.c_str(), token.c_str(), 0, settings.c_str());
        finished.WaitFor(cycle);
        while (!task->IsStoped()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Say('F');
    }
}
