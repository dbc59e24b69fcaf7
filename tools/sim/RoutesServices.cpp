// Receipts, history, short messages and collection periods.
#include <cstdio>

#include "Routes.h"
#include "Wire.h"

namespace sim {

// Only counts the receipt. The activity id must be a number but is not looked up in the scenario,
// and the other parameters go no further than the log.
std::string Routes::Receipt(Call& call) {
    std::string refusal;
    if (!RequireUserAuth(call, refusal)) return refusal;
    long id = 0;
    if (!ParseCount(Param(call.req, "activityId"), id)) {
        ReplyEnvelope(call.res, "80410021", "活动不存在");
        return "activityId=" + Param(call.req, "activityId") + ": refused";
    }
    {
        // The lock covers just the counter, so building the reply does not hold up other requests.
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_receipts;
    }
    ReplyEnvelope(call.res, kOk, "回执成功");
    return "activityId=" + std::to_string(id) + " receiptType=" + Param(call.req, "receiptType") +
           " fileId=" + Param(call.req, "fileId") + " nsrsbh=" + Param(call.req, "nsrsbh") + ": recorded";
}

// Joins the history stored in the scenario with the uploads of this session. An activity without
// stored history is no error: it gets status "0" and lists that hold only session uploads.
std::string Routes::History(Call& call) {
    std::string refusal;
    if (!RequireUserAuth(call, refusal)) return refusal;
    long id = 0;
    if (!ParseCount(Param(call.req, "activityId"), id)) {
        ReplyEnvelope(call.res, "80410021", "活动不存在");
        return "activityId=" + Param(call.req, "activityId") + ": refused";
    }
    auto stored = m_scenario.history.find(static_cast<int>(id));
    // A copy, because the scenario is constant and shared by the worker threads; what is added
    // below lives only in this answer.
    Json::Value body = stored != m_scenario.history.end() ? stored->second : Json::Value(Json::objectValue);
    if (!body.isMember("status")) body["status"] = "0";
    // Must come before the loop, as append needs an array. It also gives the client both lists
    // when the stored entry lacks them.
    if (!body["upStream"].isArray()) body["upStream"] = Json::arrayValue;
    if (!body["downStream"].isArray()) body["downStream"] = Json::arrayValue;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Session uploads follow the stored ones, in the order in which they arrived.
        for (const auto& upload : m_uploads)
            if (upload.first == id) body["upStream"].append(upload.second);
    }
    ReplyEnvelope(call.res, kOk, "成功", body);
    return "activityId=" + std::to_string(id) + " receiverId=" + Param(call.req, "receiverId") + ": " +
           std::to_string(body["upStream"].size()) + " up, " + std::to_string(body["downStream"].size()) +
           " down";
}

// Sends nothing; the answer depends on the scenario's phone lists and the form of the input. The
// log gets the masked number and the message's length, not its text.
std::string Routes::ShortMessage(Call& call) {
    std::string refusal;
    if (!RequireUserAuth(call, refusal)) return refusal;
    std::string phone = Param(call.req, "phone");
    std::string message = Param(call.req, "message");
    std::string what =
        "phone=" + MaskedPhone(phone) + " message of " + std::to_string(message.size()) + " bytes: ";
    bool digits = phone.size() == 11 && phone.find_first_not_of("0123456789") == std::string::npos;
    // Both phone lists are tested before the format, so a scenario can list a number of any shape
    // and still get the listed answer.
    if (m_scenario.refusedPhones.count(phone)) {
        ReplyEnvelope(call.res, "80411151", "该号码今日短信发送次数已达上限");
        return what + "refused (80411151)";
    }
    if (m_scenario.failingPhones.count(phone)) {
        ReplyEnvelope(call.res, "80411100", "短信网关异常，请稍后重试");
        return what + "gateway error (80411100)";
    }
    if (!digits) {
        ReplyEnvelope(call.res, "80411101", "手机号码格式不正确");
        return what + "bad number";
    }
    if (message.empty()) {
        ReplyEnvelope(call.res, "80411102", "短信内容为空");
        return what + "empty message";
    }
    ReplyEnvelope(call.res, kOk, "发送成功");
    return what + "sent";
}

Json::Value PeriodsFor(const std::string& validStart, const Json::Value& overrides) {
    Json::Value periods = Json::arrayValue;
    // The first non-digit must not come before position 4: "2024-03-01" has it at 4 and passes,
    // "24-03-01" at 2 and fails. All digits give npos, which passes too, so the length needs its
    // own test: "202" would otherwise get through.
    if (validStart.size() < 4 || validStart.find_first_not_of("0123456789") < 4) return periods;
    std::string year = validStart.substr(0, 4);
    for (int month = 1; month <= 12; ++month) {
        // Sized for a four-digit year: "202403" takes 7 bytes with its terminator, a date with
        // time 20.
        char code[8], start[24], end[24];
        std::snprintf(code, sizeof code, "%s%02d", year.c_str(), month);
        std::snprintf(start, sizeof start, "%s-%02d-01 00:00:00", year.c_str(), month);
        std::snprintf(end, sizeof end, "%s-%02d-15 23:59:59", year.c_str(), month);
        Json::Value period;
        period["collectionPeriod"] = code;
        period["startDate"] = start;
        period["endDate"] = end;
        // An override replaces the whole period, so it must bring its own dates. If several name
        // the same month the last one wins, and one for another year has no effect.
        for (const auto& special : overrides)
            if (special["collectionPeriod"].asString() == code) period = special;
        periods.append(period);
    }
    return periods;
}

std::string Routes::CollectionPeriod(Call& call) {
    std::string refusal;
    if (!RequireUserAuth(call, refusal)) return refusal;
    std::string validStart = Param(call.req, "validStart");
    Json::Value periods = PeriodsFor(validStart, m_scenario.periods);
    // A usable year always gives twelve periods, so an empty list can only mean a malformed
    // validStart.
    if (periods.empty()) {
        ReplyEnvelope(call.res, "80410030", "有效起始时间格式不正确");
        return "validStart=\"" + validStart + "\": refused";
    }
    ReplyEnvelope(call.res, kOk, "成功", periods);
    return "validStart=" + validStart + ": " + std::to_string(periods.size()) + " periods";
}

}  // namespace sim
