// The activity stream against the reader's whole parse of the same reply:
// both accept or both refuse, and when they accept they give the same head,
// offset and activities (every field, file and rule), the stream's revoking
// ids are those of the list and every element with a form file is marked as
// one that may have one. Used by the stream's unit test and its fuzz target.
#pragma once

#include <string>

#include "parser/ActivityStream.h"
#include "parser/WebJsonParser.h"
#include "platform/base/Text.h"

namespace streamcheck {

// Gives an empty text when equal, otherwise the label and both values, for example "name: a vs b".
inline std::string Same(const BaseLib::CTString& a, const BaseLib::CTString& b, const char* what) {
    return a.Str() == b.Str() ? std::string() : std::string(what) + ": " + Text::ToUtf8(a.Str()) + " vs " +
                                                    Text::ToUtf8(b.Str());
}

// Returns the first difference found, or an empty text. Files and rules are compared index by
// index, so the same entries in another order count as a difference.
inline std::string CompareActivity(const CActivity& a, const CActivity& b) {
    std::string d;
    if (a.activityId != b.activityId || a.deficitActivityId != b.deficitActivityId || a.origin != b.origin)
        return "ids";
    for (std::string part :
         {Same(a.activityName, b.activityName, "name"), Same(a.appId, b.appId, "appId"),
          Same(a.bizType, b.bizType, "bizType"), Same(a.publishDeptId, b.publishDeptId, "publisher"),
          Same(a.publishTime, b.publishTime, "publishTime"), Same(a.validStartDate, b.validStartDate, "start"),
          Same(a.validEndDate, b.validEndDate, "end"), Same(a.appointment, b.appointment, "appointment"),
          Same(a.receiverId, b.receiverId, "receiver"), Same(a.mainPageType, b.mainPageType, "mainPage"),
          Same(a.description, b.description, "description")})
        if (!part.empty()) return part;
    // The counts have to match before the loop, which uses one index for both lists.
    if (a.downloadFiles.GetSize() != b.downloadFiles.GetSize()) return "file count";
    for (int i = 0; i < a.downloadFiles.GetSize(); ++i) {
        const CDownLoadFileInfo* x = a.downloadFiles.GetAt(i);
        const CDownLoadFileInfo* y = b.downloadFiles.GetAt(i);
        if (x->serverFileId != y->serverFileId) return "file id";
        for (std::string part : {Same(x->fileShowName, y->fileShowName, "file name"),
                                 Same(x->fileUrlPath, y->fileUrlPath, "file path"),
                                 Same(x->fileExtType, y->fileExtType, "file type")})
            if (!part.empty()) return part;
    }
    if (a.requirements.GetSize() != b.requirements.GetSize()) return "rule count";
    for (int i = 0; i < a.requirements.GetSize(); ++i) {
        const CRequirement* x = a.requirements.GetAt(i);
        const CRequirement* y = b.requirements.GetAt(i);
        if (x->ruleId != y->ruleId || x->ruleType != y->ruleType) return "rule ids";
        // Only the fact of a difference is reported here; the two values that Same puts in its
        // text are dropped.
        if (!Same(x->ruleValue, y->ruleValue, "rule").empty()) return "rule value";
    }
    return d;
}

// Empty when the two readings agree, else what differs.
inline std::string Differences(const std::string& reply) {
    Json::Value root;
    const bool wholeAccepted = CWebJsonParser::ReadContent(reply, root);
    CActivityStream stream;
    // The stream can refuse here or later at any element, so acceptance is known only after the
    // loop below has read them all.
    bool streamAccepted = stream.Open(reply, 1);
    BaseLib::CList<CActivity> streamed;
    // Stops at the first refused element. One bad element makes the stream's answer a refusal, to
    // be set against the single answer of the whole parse.
    for (size_t i = 0; streamAccepted && i < stream.Count(); ++i) {
        CActivity* activity = new CActivity;
        streamed.Add(activity);
        streamAccepted = stream.Read(i, 1, *activity);
    }
    if (wholeAccepted != streamAccepted) return wholeAccepted ? "only the whole parse accepts" : "only the stream accepts";
    // Both refused, which is agreement, and there is no accepted content left to compare.
    if (!wholeAccepted) return {};
    // In these pairs index 0 is the whole parse and index 1 the stream.
    std::wstring code[2], message[2], time[2];
    bool head[2] = {CWebJsonParser::ParseHead(root, code[0], message[0], time[0]),
                    CWebJsonParser::ParseHead(stream.Envelope(), code[1], message[1], time[1])};
    if (head[0] != head[1] || code[0] != code[1] || message[0] != message[1] || time[0] != time[1]) return "head";
    BaseLib::CList<CActivity> whole, envelope;
    // Both start at -1, so an offset set by only one side shows up, while one left alone by both
    // compares equal.
    int32_t offset[2] = {-1, -1};
    bool listed[2] = {CWebJsonParser::GetActivityList(root, 1, whole, offset[0]),
                      CWebJsonParser::GetActivityList(stream.Envelope(), 1, envelope, offset[1])};
    if (listed[0] != listed[1] || offset[0] != offset[1]) return "list or offset";
    // With no list on either side, the stream must not have counted elements: a count of 2 here
    // would mean it found them somewhere the whole parse sees no list.
    if (!listed[0]) return stream.Count() == 0 ? std::string() : "elements of no list";
    if (whole.GetSize() != streamed.GetSize()) return "count";
    // The envelope may come without its elements, since Read delivers those. If it does list some,
    // it must list them all.
    if (envelope.GetSize() != 0 && envelope.GetSize() != whole.GetSize()) return "envelope list";
    for (int i = 0; i < whole.GetSize(); ++i) {
        std::string d = CompareActivity(*whole.GetAt(i), *streamed.GetAt(i));
        if (!d.empty()) return "activity " + std::to_string(i) + ": " + d;
        // Looks up each activity's deficitActivityId, so an id the stream missed is found here.
        // The size check after the loop covers surplus ids.
        if (!stream.RevokedIds().count(whole.GetAt(i)->deficitActivityId)) return "revoked ids";
        // The check runs one way: a file of type "1" requires the mark, but a marked element
        // without such a file passes.
        for (int j = 0; j < whole.GetAt(i)->downloadFiles.GetSize(); ++j)
            if (whole.GetAt(i)->downloadFiles.GetAt(j)->fileExtType.Str() == L"1" && !stream.MayHaveForm(i))
                return "form mark";
    }
    // Activities may share an id, so three activities with two distinct ids are fine. More ids
    // than activities means at least one belongs to none of them.
    if (stream.RevokedIds().size() > static_cast<size_t>(whole.GetSize())) return "revoked ids";
    return {};
}

}  // namespace streamcheck
