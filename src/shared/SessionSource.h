// What the synchronization engine asks of the facade, which alone holds the
// current user: a session for whoever is the current user at the time of the
// call, and where a kestrel pull records its token for the second-generation
// requests that follow it. Called from worker, timer and receipt threads.
#pragma once

#include <string>

#include "shared/UserSession.h"

class ISessionSource {
public:
    virtual ~ISessionSource() = default;
    virtual UserSession CurrentSession() = 0;
    virtual void RecordRequestToken(const std::wstring& token) = 0;
};
