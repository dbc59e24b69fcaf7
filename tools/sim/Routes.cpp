/*
 * Binds URL paths to handlers and wraps them in the steps they share. Register walks the origins
 * and a table of APIs, and Add turns an entry into a route that delays, runs the handler, injects
 * a fault and logs the result. The routes capture this object, which itself holds references to
 * scenario, catalog, faults and log, so all of these must outlive the server.
 */
#include "Routes.h"

#include <chrono>

#include "Wire.h"

namespace sim {
namespace {

// cpp-httplib takes route patterns as regular expressions.
std::string RegexEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Without the backslash a dot in a path would match any character: "/a.b" becomes "/a\.b".
        if (std::string(".^$|()[]{}*+?\\").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

Routes::Routes(const Scenario& scenario, const ApiCatalog& apis, Faults& faults, RequestLog& log)
    : m_scenario(scenario), m_apis(apis), m_faults(faults), m_log(log) {}

void Routes::Add(httplib::Server& server, bool post, const std::string& path, const std::string& api,
                 int origin, Handler handler) {
    // Captured by value, because the route is called long after the arguments of Add are gone.
    auto route = [this, api, origin, handler](const httplib::Request& req, httplib::Response& res) {
        auto start = std::chrono::steady_clock::now();
        m_faults.Delay();
        // Set up front, because a handler that only sets content leaves the status alone and the
        // log line reads it below.
        res.status = 200;
        Call call{req, res, origin, api};
        LogEntry entry;
        entry.method = req.method;
        entry.path = req.path;
        entry.api = api;
        entry.origin = origin;
        entry.auth = AuthSummary(req);
        try {
            entry.detail = (this->*handler)(call);
        } catch (const std::exception& e) {
            // A handler may throw, for instance when a scenario value has an unexpected JSON type.
            // The caller still gets an envelope, and the request is still logged.
            ReplyEnvelope(res, "99999999", "服务器内部错误", Json::objectValue, 500);
            entry.detail = std::string("handler failed: ") + e.what();
        }
        // Runs on the finished response, and before the status is read, since it may turn a 200
        // into a 500.
        entry.fault = m_faults.Apply(res);
        entry.status = res.status;
        entry.milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        m_log.Write(entry);
    };
    std::string pattern = RegexEscape(path);
    if (post)
        server.Post(pattern, route);
    else
        server.Get(pattern, route);
}

void Routes::Register(httplib::Server& server) {
    // Idle keep-alive connections of the module must not hold up a stop for long.
    server.set_keep_alive_timeout(1);
    // cpp-httplib's default SO_REUSEPORT would let a second simulator share a
    // port in use and take half of its requests.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    });
    struct Api {
        const char* id;
        bool post;
        Handler handler;
    };
    // Both versions of an API share a handler; where they differ, it looks at call.api, as
    // ActivityList does.
    const Api channelApis[] = {
        {"GET_ACTIVITYLIST_V1", false, &Routes::ActivityList},
        {"GET_ACTIVITYLIST_V2", false, &Routes::ActivityList},
        {"GET_FEEDBACK_INFO", false, &Routes::FeedbackList},
        {"GET_HISTORY", false, &Routes::History},
        {"GET_HISTORY_V2", false, &Routes::History},
        {"RECEIPT", true, &Routes::Receipt},
        {"RECEIPT_V2", true, &Routes::Receipt},
        {"GET_MAIN_PAGE", false, &Routes::MainPage},
        {"UPLOAD_FILE_PACKAGE", true, &Routes::Upload},
        {"SEND_SHORT_MSG", true, &Routes::ShortMessage},
        {"GET_COLLECTION_PERIOD", false, &Routes::CollectionPeriod},
    };
    // The same origins for which LoadScenario reads activity and feedback files.
    for (int origin : {0, 1, 4}) {
        for (const auto& api : channelApis) {
            std::string path = m_apis.Path(api.id);
            // An API without a path in the catalog is left out, so its requests end in the
            // catch-all below. Registering it would claim the bare origin prefix.
            if (!path.empty())
                Add(server, api.post, OriginPrefix(origin) + path, api.id, origin, api.handler);
        }
        std::string download = m_apis.Path("DOWNLOAD_FILE");
        if (!download.empty())
            Add(server, false, OriginPrefix(origin) + "/files" + download, "DOWNLOAD_FILE", origin,
                &Routes::Download);
    }
    auto unknown = [this](const httplib::Request& req, httplib::Response& res) {
        m_faults.Delay();
        ReplyEnvelope(res, "80410404", "接口不存在", Json::objectValue, 404);
        LogEntry entry{req.method, req.path, "?", -1, AuthSummary(req), "no such API", res.status, "", 0};
        m_log.Write(entry);
    };
    // cpp-httplib takes the first route that matches, so these patterns must be registered after
    // the real ones. They delay their answer but inject no fault.
    server.Get(".*", unknown);
    server.Post(".*", unknown);
}

int Routes::ReceiptCount() const {
    // Worker threads raise the counter while another thread may ask for it.
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_receipts;
}

// On false the response is already filled in, so the caller must return at once with detail as its
// log text. A missing token is answered with ReplyEnvelope's default status, a refused one with
// HTTP 401.
bool Routes::RequireUserAuth(Call& call, std::string& detail) {
    std::string token = UserAuthToken(call.req);
    if (!token.empty() && !m_scenario.RefusesToken(token)) return true;
    if (token.empty()) {
        ReplyEnvelope(call.res, "80410401", "用户令牌缺失或无效");
        detail = "refused: no user_auth token";
    } else {
        ReplyEnvelope(call.res, "80410401", "用户令牌已失效", Json::objectValue, 401);
        detail = "refused: the scenario refuses this token";
    }
    return false;
}

bool SafeRelativePath(const std::string& name) {
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return false;
    size_t start = 0;
    // The loop runs once more when start equals the size, so a trailing slash is seen as an empty
    // part: "a/" gives "a", then "", and is rejected, as is "a//b".
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace sim
