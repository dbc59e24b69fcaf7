// The channel API of the scenario, registered on one cpp-httplib server:
// every API path of the catalog under the prefix of each origin, and the
// download path under each origin's file-server prefix. Each handler answers
// from the scenario and returns a short text for the request log. Uploads
// and receipts of the session are remembered (uploads show up in the
// activity's history). Handlers run on the server's worker threads.
#pragma once

#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ApiCatalog.h"
#include "Faults.h"
#include "RequestLog.h"
#include "Scenario.h"

namespace sim {

struct Call {
    const httplib::Request& req;
    httplib::Response& res;
    int origin;
    std::string api;
};

class Routes {
public:
    Routes(const Scenario& scenario, const ApiCatalog& apis, Faults& faults, RequestLog& log);
    void Register(httplib::Server& server);

    int ReceiptCount() const;

private:
    using Handler = std::string (Routes::*)(Call&);
    void Add(httplib::Server& server, bool post, const std::string& path, const std::string& api, int origin,
             Handler handler);

    std::string ActivityList(Call& call);
    std::string FeedbackList(Call& call);
    std::string Download(Call& call);
    std::string MainPage(Call& call);
    std::string Upload(Call& call);
    std::string Receipt(Call& call);
    std::string History(Call& call);
    std::string ShortMessage(Call& call);
    std::string CollectionPeriod(Call& call);

    // Refuses the call (and says why) unless it carries a user_auth token.
    bool RequireUserAuth(Call& call, std::string& detail);

    const Scenario& m_scenario;
    const ApiCatalog& m_apis;
    Faults& m_faults;
    RequestLog& m_log;

    mutable std::mutex m_mutex;
    int m_nextFileId = 50001;
    int m_receipts = 0;
    std::vector<std::pair<int, Json::Value>> m_uploads;  // activity id, upStream entry
};

// A page of a list: the items after offset, at most pageSize of them; next
// is the sequence number of the last one given (offset when none).
Json::Value Page(const Json::Value& items, long offset, int pageSize, long& next);
// The periods of the year of validStart, each month due on the 15th, with
// the scenario's overrides; empty when validStart has no year.
Json::Value PeriodsFor(const std::string& validStart, const Json::Value& overrides);
// Whether a name from a request is a safe relative path inside a folder.
bool SafeRelativePath(const std::string& name);

}  // namespace sim
