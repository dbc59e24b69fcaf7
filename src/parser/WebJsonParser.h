// CWebJsonParser reads channel replies and the small JSON texts stored in
// rules into records. It holds no state: every operation works only on the
// text or value it is given, so any thread may call any of them at once.
//
// Ownership: records it makes are appended to the caller's lists, which own
// them from then on, also when the operation fails half-way.
// Failures are a false result, empty text or 0, mostly with a log line; nothing
// throws out of here, whatever the input text holds. Documents nested 1000
// levels deep or more do not parse.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "skiffline/Records.h"

class CWebJsonParser {
public:
    // The reply head's code of success.
    static constexpr const wchar_t* kSuccessCode = L"00000000";
    // The validEndDate of an activity whose "validEnd" is missing or "null".
    static constexpr const wchar_t* kDefaultValidEnd = L"2500-01-01 00:00:00";

    // The envelope and single values.

    // True when the text is not empty and parses as JSON into value.
    static bool ReadContent(const std::wstring& text, Json::Value& value);
    // The same for a reply's UTF-8 bytes as they came, parsed without a copy
    // in wide text. Text values that are not UTF-8 read as empty when taken out.
    // outOfMemory, when given, tells a failure for want of memory from bytes that are not JSON.
    static bool ReadContent(const std::string& bytes, Json::Value& value, bool* outOfMemory = nullptr);
    // True when an exception of the JSON library says it ran out of memory:
    // it copies texts with malloc and reports a failure as its runtime error.
    static bool IsAllocationFailure(const std::exception& error);
    // True when root has a non-null "head"; the code is not judged here.
    static bool ParseHead(const Json::Value& root, std::wstring& code, std::wstring& message,
                          std::wstring& time);
    // Text of the member: strings as they are, booleans "true"/"false",
    // numbers as decimal text; empty when missing, null, an array or an object.
    static std::wstring GetJsonStringValue(const Json::Value& value, const std::wstring& key);
    // The member when it is a JSON integer within 32 bits, else 0.
    static int32_t GetJsonIntValue(const Json::Value& value, const std::wstring& key);

    // Content payloads.

    // True when the body carried an activity array (also an empty one).
    static bool GetActivityList(const Json::Value& root, int32_t origin,
                                BaseLib::CList<CActivity>& activities, int32_t& offset);
    // One element of an activity array into the activity, files and rules included.
    static void GetActivity(const Json::Value& item, int32_t origin, CActivity& activity);
    // The activity array GetActivityList reads from the body: "package", else "activities"; null when neither is an array.
    static const Json::Value* ActivityArray(const Json::Value& root);
    static void GetRuleInfo(CActivity* activity, const Json::Value& rules);
    static void GetFileInfo(CActivity* activity, const Json::Value& files);
    // True when the body carried a feedback array (also an empty one).
    static bool GetFeedBackInfo(const Json::Value& root, int32_t origin,
                                BaseLib::CList<CFeedBackInfo>& feedbacks, int32_t& offset);
    static void GetFileInfo(const Json::Value& files, CFeedBackInfo* feedback);
    // Copies the server's file ids into remoteFileId by rule id; true when the body is an array.
    // named, when given, gets one entry per list position: whether the body named that record.
    static bool ParseAndUpdateRemoteFileID(const Json::Value& root, BaseLib::CList<CUploadFileInfo>& files,
                                           std::vector<bool>* named = nullptr);
    static bool ParseAndUpdateRemoteFileID(const Json::Value& root, BaseLib::CList<CFormFileInfo>& files,
                                           std::vector<bool>* named = nullptr);
    // The JSON description of the files to upload; an empty list leaves desc as it was.
    static bool GetFileDesc(const BaseLib::CList<CFileInfo>& files, std::wstring& desc);
    // "formName" of a form rule text; empty when the text is not such JSON.
    static std::wstring ParseFormName(const std::wstring& ruleText);
    // "fileName" and "ext" of a file rule text; both stay unchanged when it is not JSON.
    static void ParseFileNameExt(const std::wstring& ruleText, std::wstring& fileName, std::wstring& ext);

    // History, division and collection period.

    // True when both "upStream" and "downStream" were read; eventType is set
    // and upload records stay appended even when it fails.
    static bool GetActivityHistory(const Json::Value& root, int32_t& eventType,
                                   BaseLib::CList<UploadHistoryInfo>& uploads,
                                   BaseLib::CList<CDownLoadFileInfo>& downloads);
    // The division code of a company-service reply text; empty on any failure.
    static std::wstring ParseDivision(const std::wstring& replyText);
    // Finds the period holding date ("YYYY-MM-DD..."); true when the body could be
    // searched, the outputs untouched when nothing matched.
    static bool ParseCollectionPeriod(const Json::Value& root, const std::wstring& date,
                                      std::wstring& startDate, std::wstring& endDate);
};
