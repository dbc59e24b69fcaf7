// Activity and feedback lists, paged by offset.
#include "Routes.h"
#include "Wire.h"

namespace sim {

// Sequence numbers are positions counted from 1, so offset is also the number of items the client
// already has. With 5 items, pageSize 2 and offset 2, items 3 and 4 are given and next is 4;
// offset 4 then gives item 5, and offset 5 an empty page with next still 5.
Json::Value Page(const Json::Value& items, long offset, int pageSize, long& next) {
    Json::Value page = Json::arrayValue;
    next = offset;
    for (Json::ArrayIndex i = 0; i < items.size() && static_cast<int>(page.size()) < pageSize; ++i) {
        long sequence = static_cast<long>(i) + 1;
        if (sequence <= offset) continue;
        page.append(items[i]);
        next = sequence;
    }
    return page;
}

// Serves both versions of the list, which differ only in what they demand: V1 needs a user token
// and a taxpayer number, the other one non-empty appKey, appId and timestamp, whose values are not
// compared with anything.
std::string Routes::ActivityList(Call& call) {
    bool firstGeneration = call.api == "GET_ACTIVITYLIST_V1";
    std::string taxpayer = Param(call.req, "nsrsbh");
    if (firstGeneration) {
        std::string refusal;
        if (!RequireUserAuth(call, refusal)) return refusal;
        if (taxpayer.empty()) {
            ReplyEnvelope(call.res, "80410011", "纳税人识别号为空");
            return "refused: no nsrsbh";
        }
    } else if (Param(call.req, "appKey").empty() || Param(call.req, "appId").empty() ||
               Param(call.req, "timestamp").empty()) {
        ReplyEnvelope(call.res, "80410402", "应用凭证缺失");
        return "refused: appKey, appId or timestamp missing";
    }
    long offset = 0;
    if (!ParseCount(Param(call.req, "offset"), offset)) {
        ReplyEnvelope(call.res, "80410010", "偏移量格式不正确");
        return "refused: offset \"" + Param(call.req, "offset") + "\"";
    }
    // An origin without a list is no error: the package is empty and the client gets its own
    // offset back.
    auto list = m_scenario.activities.find(call.origin);
    long next = offset;
    Json::Value body;
    body["package"] = list == m_scenario.activities.end()
                          ? Json::Value(Json::arrayValue)
                          : Page(list->second, offset, m_scenario.pageSize, next);
    // long does not match one of Json::Value's integer types on all platforms, so the cast picks
    // the constructor.
    body["offset"] = static_cast<Json::Int64>(next);
    ReplyEnvelope(call.res, kOk, "成功", body);
    std::string who = taxpayer.empty() ? "" : "nsrsbh=" + taxpayer + " ";
    // The tag list only goes to the log; it does not filter the page.
    std::string tags = Param(call.req, "tagList").empty() ? "" : " tagList=" + Param(call.req, "tagList");
    return who + "offset=" + std::to_string(offset) + tags + ": " + std::to_string(body["package"].size()) +
           " activities, next offset " + std::to_string(next);
}

// Takes its token from the query parameter and so does not go through RequireUserAuth. The
// taxpayer number is only logged; it may be empty and does not narrow the list.
std::string Routes::FeedbackList(Call& call) {
    std::string taxpayer = Param(call.req, "nsrsbh");
    if (Param(call.req, "token").empty()) {
        ReplyEnvelope(call.res, "80410401", "用户令牌缺失或无效");
        return "refused: no token parameter";
    }
    if (m_scenario.RefusesToken(Param(call.req, "token"))) {
        ReplyEnvelope(call.res, "80410401", "用户令牌已失效", Json::objectValue, 401);
        return "refused: the scenario refuses this token";
    }
    long offset = 0;
    if (!ParseCount(Param(call.req, "offset"), offset)) {
        ReplyEnvelope(call.res, "80410010", "偏移量格式不正确");
        return "refused: offset \"" + Param(call.req, "offset") + "\"";
    }
    auto list = m_scenario.feedback.find(call.origin);
    // Page sets next only when it is called, so the start value covers an origin without feedback.
    long next = offset;
    Json::Value body;
    body["feedback"] = list == m_scenario.feedback.end()
                           ? Json::Value(Json::arrayValue)
                           : Page(list->second, offset, m_scenario.pageSize, next);
    body["offset"] = static_cast<Json::Int64>(next);
    ReplyEnvelope(call.res, kOk, "成功", body);
    return "nsrsbh=" + taxpayer + " offset=" + std::to_string(offset) + ": " +
           std::to_string(body["feedback"].size()) + " feedback, next offset " + std::to_string(next);
}

}  // namespace sim
