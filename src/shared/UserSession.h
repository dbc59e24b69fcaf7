// One user's session: whose data an operation touches and with which token.
// The facade makes one from the current user for each host operation; a
// synchronization task makes its own for each cycle. Store and web
// operations take it as a parameter, so nothing below the facade reaches for
// a process-wide current user. A session is a value: copy it freely.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "shared/UserInfo.h"

class CppSQLite3Pool;

struct UserSession {
    UserInfo user;
    std::wstring dbPath;        // the user's content database
    std::wstring productCode;   // the product code of the user's last pull
    std::wstring requestToken;  // user_auth of second-generation history and receipt requests
    // Set when the work must end (module release); transfers in progress are aborted.
    std::shared_ptr<const std::atomic<bool>> stop;
    // The kept database connections the store uses; none: one per operation.
    std::shared_ptr<CppSQLite3Pool> connections;

    // The first of the three product family codes inside productCode, or empty.
    std::wstring FamilyCode() const;
    bool Stopping() const { return stop && stop->load(); }
};

// The first of the three product family codes found inside a product code, or empty.
std::wstring ProductFamilyCode(const std::wstring& productCode);
