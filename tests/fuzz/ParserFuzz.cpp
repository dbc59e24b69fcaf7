// Every reply parser operation on any text: nothing may crash or throw.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "parser/WebJsonParser.h"
#include "platform/base/Text.h"

namespace {

// Bytes as the reply text: UTF-8 when they decode, otherwise one character
// per byte, so every input reaches the parser.
std::wstring AsText(const uint8_t* data, size_t size) {
    // The size is passed explicitly because the input may contain zero bytes and has no
    // terminator.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::wstring text;
    if (Text::Utf8ToWide(bytes, text)) return text;
    return std::wstring(bytes.begin(), bytes.end());
}

// Results are dropped and a refusal by ReadContent does not end the run, so the later operations
// also meet whatever root it left behind.
void RunOperations(const std::wstring& text) {
    Json::Value root;
    CWebJsonParser::ReadContent(text, root);
    std::wstring code, message, time;
    CWebJsonParser::ParseHead(root, code, message, time);
    CWebJsonParser::GetJsonStringValue(root, L"head");
    CWebJsonParser::GetJsonIntValue(root, L"body");
    // Shared by the two list operations, so the second starts from the value the first left.
    int32_t offset = 0;
    BaseLib::CList<CActivity> activities;
    CWebJsonParser::GetActivityList(root, 1, activities, offset);
    BaseLib::CList<CFeedBackInfo> feedbacks;
    CWebJsonParser::GetFeedBackInfo(root, 0, feedbacks, offset);
    BaseLib::CList<CUploadFileInfo> uploads;
    CUploadFileInfo* upload = new CUploadFileInfo;
    // This list holds one entry and the forms list below stays empty, so both cases are run.
    upload->ruleId = 5;
    uploads.Add(upload);
    CWebJsonParser::ParseAndUpdateRemoteFileID(root, uploads);
    BaseLib::CList<CFormFileInfo> forms;
    CWebJsonParser::ParseAndUpdateRemoteFileID(root, forms);
    int32_t eventType = 0;
    BaseLib::CList<UploadHistoryInfo> history;
    BaseLib::CList<CDownLoadFileInfo> downloads;
    CWebJsonParser::GetActivityHistory(root, eventType, history, downloads);
    std::wstring start, end;
    // A fixed date keeps the outcome dependent on the input alone.
    CWebJsonParser::ParseCollectionPeriod(root, L"2024-03-15", start, end);
    // From here on the operations take the raw text, so they see inputs that are not JSON too.
    CWebJsonParser::ParseDivision(text);
    CWebJsonParser::ParseFormName(text);
    std::wstring name, ext;
    CWebJsonParser::ParseFileNameExt(text, name, ext);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Called for its effect: the log folder has to be set before the parser can log.
    fuzzing::Scratch();
    RunOperations(AsText(data, size));
    return 0;
}
