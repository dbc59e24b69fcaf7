// The facade's view of the current user as a session: what CShareInfo holds
// now, the user's database path, the product code of the last pull, the
// request token and the module's stop flag. The synchronization engine reaches
// the current user only through this (as an ISessionSource).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "shared/SessionSource.h"

class CCurrentUser : public ISessionSource {
public:
    explicit CCurrentUser(std::shared_ptr<const std::atomic<bool>> stop) : m_stop(std::move(stop)) {}

    UserSession CurrentSession() override;
    void RecordRequestToken(const std::wstring& token) override;

private:
    std::shared_ptr<const std::atomic<bool>> m_stop;
    std::mutex m_mutex;
    UserSession m_made;              // what MakeSession gave last
    const void* m_config = nullptr;  // the configuration object that made it
    std::wstring m_folders;          // the data path and system root it was made under
};
