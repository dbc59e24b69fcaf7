#include "parser/WebJsonParser.h"

#include <charconv>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "platform/base/Log.h"
#include "platform/base/LogBudget.h"
#include "platform/base/Text.h"

// Json::Reader and Json::FastWriter are the reader and writer the replies are
// specified against; the newer builder classes differ in defaults.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// Function names for the log. StringOf and IntOf log under kGetString and kGetInt even when a list
// operation called them, and overloads share one name, so a line under kGetFileInfo may concern an
// activity or a feedback.
const wchar_t* const kReadContent = L"CWebJsonParser::ReadContent";
const wchar_t* const kParseHead = L"CWebJsonParser::ParseHead";
const wchar_t* const kGetString = L"CWebJsonParser::GetJsonStringValue";
const wchar_t* const kGetInt = L"CWebJsonParser::GetJsonIntValue";
const wchar_t* const kGetActivityList = L"CWebJsonParser::GetActivityList";
const wchar_t* const kGetRuleInfo = L"CWebJsonParser::GetRuleInfo";
const wchar_t* const kGetFileInfo = L"CWebJsonParser::GetFileInfo";
const wchar_t* const kGetFeedBackInfo = L"CWebJsonParser::GetFeedBackInfo";
const wchar_t* const kUpdateRemoteId = L"CWebJsonParser::ParseAndUpdateRemoteFileID";
const wchar_t* const kGetFileDesc = L"CWebJsonParser::GetFileDesc";
const wchar_t* const kGetHistory = L"CWebJsonParser::GetActivityHistory";
const wchar_t* const kParseDivision = L"CWebJsonParser::ParseDivision";
const wchar_t* const kParseFormName = L"CWebJsonParser::ParseFormName";
const wchar_t* const kParseFileNameExt = L"CWebJsonParser::ParseFileNameExt";
const wchar_t* const kParsePeriod = L"CWebJsonParser::ParseCollectionPeriod";

// Json::Reader recurses once per nesting level and throws from 1000 levels on;
// we refuse such documents before it starts, whatever its version does.
const int kMaxNesting = 999;


// Runs an operation's body so that nothing it raises (in practice only
// running out of memory on a huge reply) leaves the parser. Lines repeated
// per element are bounded for the whole operation.
template <typename R, typename F>
R Contained(const wchar_t* function, R fallback, F&& body) {
    // Declared outside the try so that the same budget still covers the line logged in a catch
    // block.
    LogBudget::Scope budget;
    try {
        return body();
    } catch (const std::exception& e) {
        // The exception text is passed as an argument and not as the format, so a percent sign in
        // it is printed as it stands.
        SKLOG(function, L"%s", Text::FromUtf8(e.what()).c_str());
    } catch (...) {
        SKLOG(function, L"%s", L"unknown exception");
    }
    // Reached only after an exception. What the body had already written to out parameters or
    // lists stays there, so a caller has to go by the returned fallback.
    return fallback;
}

// For operations without a result. It lends the body a bool, since the overload above needs a
// value to return, and drops that value.
template <typename F>
void Contained(const wchar_t* function, F&& body) {
    Contained(function, false, [&] {
        body();
        return true;
    });
}

// A new record already owned by the list, so a later failure cannot leak it.
template <typename T>
T* AppendNew(BaseLib::CList<T>& list) {
    // Until Add has succeeded the unique_ptr is the owner and frees the record if Add refuses it
    // or throws. Releasing before Add would leak in that case; not releasing after it would leave
    // two owners.
    std::unique_ptr<T> record(new T);
    if (!list.Add(record.get())) throw std::bad_alloc();
    return record.release();
}

// Skips a string literal starting at the quote at bytes[i]; i ends past it.
void SkipString(const std::string& bytes, size_t& i) {
    for (++i; i < bytes.size(); ++i) {
        if (bytes[i] == '\\')
            ++i;
        else if (bytes[i] == '"') {
            ++i;
            return;
        }
    }
}

// Skips a comment starting at bytes[i] when there is one (the reader allows them).
bool SkipComment(const std::string& bytes, size_t& i) {
    // Returns false with i unmoved when no comment starts here, so the caller still has to step
    // over the slash itself. An unclosed comment runs to the end of the bytes.
    if (bytes[i] != '/' || i + 1 >= bytes.size()) return false;
    if (bytes[i + 1] == '/') {
        size_t end = bytes.find('\n', i + 2);
        i = end == std::string::npos ? bytes.size() : end + 1;
        return true;
    }
    if (bytes[i + 1] == '*') {
        size_t end = bytes.find("*/", i + 2);
        i = end == std::string::npos ? bytes.size() : end + 2;
        return true;
    }
    return false;
}

// True when no bracket outside strings and comments nests deeper than the limit.
bool NestingWithinLimit(const std::string& bytes) {
    int depth = 0;
    size_t i = 0;
    while (i < bytes.size()) {
        char c = bytes[i];
        if (c == '"') {
            SkipString(bytes, i);
            continue;
        }
        if (SkipComment(bytes, i)) continue;
        if (c == '[' || c == '{') {
            // Keeping depth from falling below 0 matters here: otherwise leading closers would
            // build up credit and let later brackets nest deeper than the limit.
            if (++depth > kMaxNesting) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;  // a stray closer ends the reader's document anyway
        }
        ++i;
    }
    return true;
}

// Parses without logging; a failure leaves value null.
bool ParseBytes(const std::string& bytes, Json::Value& value) {
    bool parsed = false;
    try {
        if (NestingWithinLimit(bytes)) {
            Json::Reader reader;
            parsed = reader.parse(bytes, value);
        }
    } catch (const std::bad_alloc&) {
        value = Json::Value();
        throw;  // no memory for a huge reply: not the text's fault, the caller tells it apart
    } catch (const std::exception& error) {
        if (CWebJsonParser::IsAllocationFailure(error)) {
            value = Json::Value();
            throw std::bad_alloc();
        }
        parsed = false;  // the reader's own depth limit
    }
    if (!parsed) value = Json::Value();
    return parsed;
}

bool ParseText(const std::wstring& text, Json::Value& value) { return ParseBytes(Text::ToUtf8(text), value); }

// The member with that key, or null when the value is no object or lacks it.
const Json::Value* FindMember(const Json::Value& value, const std::string& key) {
    if (!value.isObject()) return nullptr;
    return value.find(key.data(), key.data() + key.size());
}

// Gives a missing member and an explicit null the same face, which lets lookups be chained: the
// result for "body" can be searched for "feedback" without a check between them. The reference
// points into the value passed in or to JsonCpp's shared null, so do not pass a temporary.
const Json::Value& MemberOrNull(const Json::Value& value, const std::string& key) {
    const Json::Value* member = FindMember(value, key);
    return member ? *member : Json::Value::nullSingleton();
}

std::wstring KeyText(const std::string& key) { return Text::FromUtf8(key); }

// The shortest decimal text that reads back as the same number ("0.1", not
// the seventeen digits of JsonCpp's own conversion).
std::string RealText(double number) {
    char buffer[32];
    // The longest shortest form of a double has 24 characters, so 32 are enough. to_chars writes
    // no terminating zero, hence the string is built from the range. A number written 2.50 comes
    // out as "2.5", and a large one may take the exponent form, such as "1e+20".
    std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, number);
    if (written.ec != std::errc()) return Json::Value(number).asString();
    return std::string(buffer, written.ptr);
}

// The reading of GetJsonStringValue once the key is known to be non-empty.
std::wstring StringOf(const Json::Value& value, const std::string& key) {
    const Json::Value* member = FindMember(value, key);
    if (!member || member->isNull()) return std::wstring();
    if (member->isArray() || member->isObject()) {
        SKLOG(kGetString, L"参数传递不正确，nodeName=%s", KeyText(key).c_str());
        return std::wstring();
    }
    std::wstring text;
    bool decoded;
    const char* begin = nullptr;
    const char* end = nullptr;
    if (member->type() == Json::stringValue && member->getString(&begin, &end)) {
        decoded = Text::Utf8ToWide(begin, static_cast<size_t>(end - begin), text);  // no copy of the bytes
    } else {
        std::string bytes =
            member->type() == Json::realValue ? RealText(member->asDouble()) : member->asString();
        decoded = Text::Utf8ToWide(bytes, text);
    }
    // Bad UTF-8 is logged but does not discard the value: whatever the conversion left in text is
    // returned.
    if (!decoded) {
        SKLOG(kGetString, L"value is not valid UTF-8, nodeName=%s", KeyText(key).c_str());
    }
    return text;
}

// The reading of GetJsonIntValue once the key is known to be non-empty.
int32_t IntOf(const Json::Value& value, const std::string& key) {
    const Json::Value* member = FindMember(value, key);
    if (member && member->type() == Json::intValue && member->isInt()) return member->asInt();
    SKLOG(kGetInt, L"参数传递不正确，nodeName=%s", KeyText(key).c_str());
    return 0;
}

// A value as it stands in the reply, cut short for a log line.
std::wstring RawText(const Json::Value* value) {
    if (!value) return L"(missing)";
    std::string text;
    if (value->type() == Json::stringValue) {
        text = "\"" + value->asString() + "\"";
    } else if (value->type() == Json::realValue) {
        text = RealText(value->asDouble());
    } else {
        Json::FastWriter writer;
        text = writer.write(*value);
        // FastWriter ends its output with a line feed, which would break the log line.
        if (!text.empty() && text.back() == '\n') text.pop_back();
    }
    const size_t kShown = 64;
    // Counts UTF-8 bytes, not characters: a text of 100 bytes is shown as its first 64 and three
    // dots.
    if (text.size() > kShown) text = text.substr(0, kShown) + "...";
    std::wstring wide;
    Text::Utf8ToWide(text, wide);
    return wide;
}

// An activity id that is no 32-bit integer reads as 0, and the list drops an
// activity of id 0 (the revoked id of every activity that revokes none): say
// which one and what the reply held.
void ReportUnreadableId(const Json::Value& item, const CActivity& activity) {
    const Json::Value* id = FindMember(item, "activityId");
    if (id && id->type() == Json::intValue && id->isInt()) return;
    SKLOG(kGetActivityList, L"the activity \"%s\" of the list is dropped: its activityId %s is no 32-bit integer",
          activity.activityName.GetData(), RawText(id).c_str());
}

void FillActivity(CActivity& activity, const Json::Value& item) {
    activity.activityId = IntOf(item, "activityId");
    activity.activityName = StringOf(item, "activityName");
    activity.appId = StringOf(item, "appId");
    activity.bizType = StringOf(item, "opCode");
    activity.publishDeptId = StringOf(item, "publisherId");
    activity.publishTime = StringOf(item, "publishTime");
    activity.validStartDate = StringOf(item, "validStart");
    std::wstring validEnd = StringOf(item, "validEnd");
    activity.validEndDate = validEnd.empty() || validEnd == L"null" ? CWebJsonParser::kDefaultValidEnd : validEnd;
    activity.appointment = StringOf(item, "appointment");
    activity.receiverId = StringOf(item, "receiverId");
    activity.mainPageType = StringOf(item, "mainPageType");
    activity.deficitActivityId = IntOf(item, "deficitActivityId");
    activity.description = StringOf(item, "activityDesc");
    ReportUnreadableId(item, activity);
}

// "payloadFile" wins over "payloads" unless it is missing or null.
const Json::Value* ActivityFiles(const Json::Value& item) {
    for (const char* key : {"payloadFile", "payloads"}) {
        const Json::Value* files = FindMember(item, key);
        if (files && !files->isNull()) return files;
    }
    return nullptr;
}

void FillFeedBack(CFeedBackInfo& feedback, const Json::Value& item) {
    feedback.activityId = IntOf(item, "activityId");
    feedback.receiverId = StringOf(item, "receiverId");
    feedback.feedbackTime = StringOf(item, "feedbackTime");
    feedback.feedbackDesc = StringOf(item, "feedbackDesc");
    feedback.feedbackType = StringOf(item, "feedbackType");
}

template <typename TFile>
void UpdateRemoteIds(const Json::Value& body, BaseLib::CList<TFile>& files, std::vector<bool>* named) {
    for (const Json::Value& item : body) {
        int32_t ruleId = IntOf(item, "ruleId");
        int32_t fileId = IntOf(item, "fileId");
        for (int i = 0; i < files.GetSize(); ++i) {
            TFile* file = files.GetAt(i);
            if (file && file->ruleId == ruleId) {
                file->remoteFileId = fileId;
                if (named) (*named)[i] = true;
                break;
            }
        }
    }
}

template <typename TFile>
bool ParseRemoteIds(const Json::Value& root, BaseLib::CList<TFile>& files, std::vector<bool>* named) {
    if (named) named->assign(files.GetSize(), false);
    const Json::Value& body = MemberOrNull(root, "body");
    if (!body.isArray()) {
        SKLOG(kUpdateRemoteId, L"%s", L"没有返回的文件ID");
        return false;
    }
    UpdateRemoteIds(body, files, named);
    return true;
}

// Strips one leading and then one trailing double quote.
std::wstring Unquote(std::wstring text) {
    if (!text.empty() && text.front() == L'"') text.erase(0, 1);
    if (!text.empty() && text.back() == L'"') text.pop_back();
    return text;
}

// One pass, so a rule text full of backslashes costs no more than its length.
std::wstring ReplaceAll(const std::wstring& text, const std::wstring& from, const std::wstring& to) {
    std::wstring out;
    out.reserve(text.size());
    size_t done = 0;
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, done)) {
        out.append(text, done, at - done).append(to);
        done = at + from.size();
    }
    return out.append(text, done, std::wstring::npos);
}

// Event type 3 or 2 when the written reply names one, else 0.
int32_t EventTypeOf(const Json::Value& root) {
    Json::FastWriter writer;
    std::string text = writer.write(root);
    if (text.find("eventType") == std::string::npos) return 0;
    if (text.find("\"eventType\":3") != std::string::npos) return 3;
    if (text.find("\"eventType\":2") != std::string::npos) return 2;
    return 0;
}

void AppendUploads(const Json::Value& upStream, BaseLib::CList<UploadHistoryInfo>& uploads) {
    for (const Json::Value& item : upStream) {
        UploadHistoryInfo* upload = AppendNew(uploads);
        upload->fileId = IntOf(item, "fileId");
        upload->ruleId = IntOf(item, "ruleId");
        upload->filePath = StringOf(item, "filePath");
        upload->fileName = StringOf(item, "fileName");
        upload->uploadTime = StringOf(item, "uploadTime");
    }
}

// Here "fileName" goes to storedName, whereas GetFileInfo for an activity puts the same key into
// fileShowName of the same record type.
void AppendDownloads(const Json::Value& downStream, BaseLib::CList<CDownLoadFileInfo>& downloads) {
    for (const Json::Value& item : downStream) {
        CDownLoadFileInfo* file = AppendNew(downloads);
        file->serverFileId = IntOf(item, "fileId");
        file->fileUrlPath = StringOf(item, "filePath");
        file->storedName = StringOf(item, "fileName");
        file->receiptType = StringOf(item, "receiptType");
    }
}

}  // namespace

// Two kinds of failure leave value differently: an empty text returns before the parse and keeps
// what value held, while a failed parse sets it to null.
bool CWebJsonParser::ReadContent(const std::wstring& text, Json::Value& value) {
    return Contained(kReadContent, false, [&] {
        if (text.empty()) {
            SKLOG(kReadContent, L"%s", L"内容为空，不能读取");
            return false;
        }
        if (!ParseText(text, value)) {
            SKLOG(kReadContent, L"%s", L"解析信息失败");
            return false;
        }
        return true;
    });
}

bool CWebJsonParser::ReadContent(const std::string& bytes, Json::Value& value, bool* outOfMemory) {
    if (outOfMemory) *outOfMemory = false;
    return Contained(kReadContent, false, [&] {
        if (bytes.empty()) {
            SKLOG(kReadContent, L"%s", L"内容为空，不能读取");
            return false;
        }
        bool parsed = false;
        try {
            parsed = ParseBytes(bytes, value);
        } catch (const std::bad_alloc&) {
            if (outOfMemory) *outOfMemory = true;
            throw;
        }
        if (!parsed) {
            SKLOG(kReadContent, L"%s", L"解析信息失败");
            return false;
        }
        return true;
    });
}

bool CWebJsonParser::IsAllocationFailure(const std::exception& error) {
    return dynamic_cast<const Json::Exception*>(&error) && std::strstr(error.what(), "Failed to allocate");
}

// Only reads the head; whether code means success is for the caller to decide, as ParseDivision
// does. Members missing from the head come back empty and the result is still true. Without a head
// the three texts are left untouched.
bool CWebJsonParser::ParseHead(const Json::Value& root, std::wstring& code, std::wstring& message,
                               std::wstring& time) {
    return Contained(kParseHead, false, [&] {
        const Json::Value& head = MemberOrNull(root, "head");
        if (head.isNull()) {
            SKLOG(kParseHead, L"%s", L"没有头信息");
            return false;
        }
        code = StringOf(head, "code");
        message = StringOf(head, "msg");
        time = StringOf(head, "time");
        return true;
    });
}

// The public form of StringOf, which takes a wide key. An empty result may mean a missing member,
// a null, an empty string or a failure.
std::wstring CWebJsonParser::GetJsonStringValue(const Json::Value& value, const std::wstring& key) {
    return Contained(kGetString, std::wstring(), [&] {
        if (key.empty()) {
            SKLOG(kGetString, L"%s", L"节点名称为空");
            return std::wstring();
        }
        return StringOf(value, Text::ToUtf8(key));
    });
}

int32_t CWebJsonParser::GetJsonIntValue(const Json::Value& value, const std::wstring& key) {
    return Contained(kGetInt, 0, [&] {
        if (key.empty()) {
            SKLOG(kGetInt, L"%s", L"节点名称为空");
            return 0;
        }
        return IntOf(value, Text::ToUtf8(key));
    });
}

// An empty array is a success that adds nothing. The offset is written before the array is looked
// for, so it may have changed although the call returns false.
bool CWebJsonParser::GetActivityList(const Json::Value& root, int32_t origin,
                                     BaseLib::CList<CActivity>& activities, int32_t& offset) {
    return Contained(kGetActivityList, false, [&] {
        const Json::Value& body = MemberOrNull(root, "body");
        if (body.isNull()) {
            SKLOG(kGetActivityList, L"%s", L"根节点不存在");
            return false;
        }
        offset = IntOf(body, "offset");
        const Json::Value* items = ActivityArray(root);
        if (!items) {
            SKLOG(kGetActivityList, L"%s", L"数据格式不正确,不是数组");
            return false;
        }
        // Each record joins the list before it is filled. If filling throws, the records read so
        // far and the unfinished one stay in the list, and the call returns false.
        for (const Json::Value& item : *items) GetActivity(item, origin, *AppendNew(activities));
        return true;
    });
}

// "package" is taken whenever it is an array, even an empty one; "activities" is tried only when
// it is missing or of another type. The result points into root and must not outlive it.
const Json::Value* CWebJsonParser::ActivityArray(const Json::Value& root) {
    const Json::Value& body = MemberOrNull(root, "body");
    const Json::Value* items = FindMember(body, "package");
    if (!items || !items->isArray()) items = FindMember(body, "activities");
    return items && items->isArray() ? items : nullptr;
}

// Has no Contained of its own, so running out of memory in FillActivity reaches the caller.
// GetFileInfo and GetRuleInfo contain their own failures: an activity whose files could not be
// read still gets its requirements.
void CWebJsonParser::GetActivity(const Json::Value& item, int32_t origin, CActivity& activity) {
    activity.origin = origin;
    FillActivity(activity, item);
    if (const Json::Value* files = ActivityFiles(item)) GetFileInfo(&activity, *files);
    // A missing "requirement" is passed on as null and logged by GetRuleInfo as a wrong format,
    // while missing files are skipped above without a line.
    GetRuleInfo(&activity, MemberOrNull(item, "requirement"));
}

void CWebJsonParser::GetRuleInfo(CActivity* activity, const Json::Value& rules) {
    Contained(kGetRuleInfo, [&] {
        if (!activity) {
            SKLOG(kGetRuleInfo, L"%s", L"参数传入不正确");
            return;
        }
        if (!rules.isArray()) {
            SKLOG(kGetRuleInfo, L"%s", L"数据格式不正确");
            return;
        }
        for (const Json::Value& item : rules) {
            CRequirement* rule = AppendNew(activity->requirements);
            rule->ruleId = IntOf(item, "ruleId");
            rule->ruleType = IntOf(item, "ruleType");
            rule->ruleValue = StringOf(item, "ruleValue");
        }
    });
}

void CWebJsonParser::GetFileInfo(CActivity* activity, const Json::Value& files) {
    Contained(kGetFileInfo, [&] {
        if (!activity) {
            SKLOG(kGetFileInfo, L"%s", L"参数传入不正确");
            return;
        }
        if (!files.isArray()) {
            SKLOG(kGetFileInfo, L"%s", L"数据格式不正确");
            return;
        }
        for (const Json::Value& item : files) {
            CDownLoadFileInfo* file = AppendNew(activity->downloadFiles);
            file->fileShowName = StringOf(item, "fileName");
            file->fileUrlPath = StringOf(item, "filePath");
            file->fileExtType = StringOf(item, "fileType");
            file->serverFileId = IntOf(item, "fileId");
        }
    });
}

// Built like GetActivityList: offset is set before the array is checked, and records are appended
// one by one. A missing or malformed "payload" is logged by GetFileInfo but does not fail the
// feedback or the call.
bool CWebJsonParser::GetFeedBackInfo(const Json::Value& root, int32_t origin,
                                     BaseLib::CList<CFeedBackInfo>& feedbacks, int32_t& offset) {
    return Contained(kGetFeedBackInfo, false, [&] {
        const Json::Value& body = MemberOrNull(root, "body");
        if (body.isNull()) {
            SKLOG(kGetFeedBackInfo, L"%s", L"数据格式不正确");
            return false;
        }
        offset = IntOf(body, "offset");
        const Json::Value& items = MemberOrNull(body, "feedback");
        if (!items.isArray()) {
            SKLOG(kGetFeedBackInfo, L"%s", L"数据格式不正确,不是数组");
            return false;
        }
        for (const Json::Value& item : items) {
            CFeedBackInfo* feedback = AppendNew(feedbacks);
            feedback->origin = origin;
            FillFeedBack(*feedback, item);
            GetFileInfo(MemberOrNull(item, "payload"), feedback);
        }
        return true;
    });
}

// The overload for feedback files, told from the one for activities by the order of its arguments.
// It puts "fileName" into storedName.
void CWebJsonParser::GetFileInfo(const Json::Value& files, CFeedBackInfo* feedback) {
    Contained(kGetFileInfo, [&] {
        if (!feedback) {
            SKLOG(kGetFileInfo, L"%s", L"参数不正确");
            return;
        }
        if (!files.isArray()) {
            SKLOG(kGetFileInfo, L"%s", L"数据格式不正确,不是数组");
            return;
        }
        for (const Json::Value& item : files) {
            CFeedBackFileInfo* file = AppendNew(feedback->files);
            file->storedName = StringOf(item, "fileName");
            file->fileUrlPath = StringOf(item, "filePath");
            file->fileExtType = StringOf(item, "fileType");
            file->serverFileId = IntOf(item, "fileId");
        }
    });
}

bool CWebJsonParser::ParseAndUpdateRemoteFileID(const Json::Value& root,
                                                BaseLib::CList<CUploadFileInfo>& files, std::vector<bool>* named) {
    return Contained(kUpdateRemoteId, false, [&] { return ParseRemoteIds(root, files, named); });
}

bool CWebJsonParser::ParseAndUpdateRemoteFileID(const Json::Value& root,
                                                BaseLib::CList<CFormFileInfo>& files, std::vector<bool>* named) {
    return Contained(kUpdateRemoteId, false, [&] { return ParseRemoteIds(root, files, named); });
}

// An empty list is logged but counts as success, and desc keeps its former content, so a caller
// should clear it beforehand.
bool CWebJsonParser::GetFileDesc(const BaseLib::CList<CFileInfo>& files, std::wstring& desc) {
    return Contained(kGetFileDesc, false, [&] {
        if (files.GetSize() == 0) {
            SKLOG(kGetFileDesc, L"%s", L"没有文件可上传");
            return true;
        }
        Json::Value items(Json::arrayValue);
        for (int i = 0; i < files.GetSize(); ++i) {
            const CFileInfo* file = files.GetAt(i);
            if (!file) continue;
            Json::Value item(Json::objectValue);
            // JsonCpp writes the members sorted by key, whatever the order here. A file "a" of
            // type 1 under rule 7 gives [{"fileName":"a","fileType":1,"ruleId":7}] and a line
            // feed, which stays in desc.
            item["fileName"] = Text::ToUtf8(file->storedName.Str());
            item["fileType"] = Text::ToInt(file->fileExtType.Str());
            item["ruleId"] = file->ruleId;
            items.append(item);
        }
        Json::FastWriter writer;
        desc = Text::FromUtf8(writer.write(items));
        return true;
    });
}

std::wstring CWebJsonParser::ParseFormName(const std::wstring& ruleText) {
    return Contained(kParseFormName, std::wstring(), [&] {
        if (ruleText.empty()) return std::wstring();
        Json::Value root;
        // Backslashes go first, so that an outer quote written as \" becomes the first or last
        // character and Unquote can find it. The text "{\"formName\":\"x\"}" with its outer quotes
        // turns into {"formName":"x"} and yields x. A text that does not parse gives an empty name
        // without a log line.
        if (!ParseText(Unquote(ReplaceAll(ruleText, L"\\", L"")), root)) return std::wstring();
        return StringOf(root, "formName");
    });
}

void CWebJsonParser::ParseFileNameExt(const std::wstring& ruleText, std::wstring& fileName,
                                      std::wstring& ext) {
    Contained(kParseFileNameExt, [&] {
        if (ruleText.empty()) return;
        Json::Value root;
        // Unlike ParseFormName, this undoes only \" and leaves other backslashes for the reader to
        // take as JSON escapes. When the text is empty or does not parse, both results keep their
        // old values; after a parse both are overwritten, with an empty text for a missing member.
        if (!ParseText(Unquote(ReplaceAll(ruleText, L"\\\"", L"\"")), root)) return;
        fileName = StringOf(root, "fileName");
        ext = StringOf(root, "ext");
    });
}

bool CWebJsonParser::GetActivityHistory(const Json::Value& root, int32_t& eventType,
                                        BaseLib::CList<UploadHistoryInfo>& uploads,
                                        BaseLib::CList<CDownLoadFileInfo>& downloads) {
    return Contained(kGetHistory, false, [&] {
        // Set first so that the caller gets 0, not an old value, if writing the whole reply in
        // EventTypeOf runs out of memory.
        eventType = 0;
        eventType = EventTypeOf(root);
        const Json::Value& body = MemberOrNull(root, "body");
        if (body.isNull()) {
            SKLOG(kGetHistory, L"%s", L"数据格式不正确");
            return false;
        }
        const Json::Value& status = MemberOrNull(body, "status");
        // A "status" in the body overrides the type found by the text search. Going through
        // StringOf lets it be either a number or a string: 2 and "2" give the same.
        if (!status.isNull()) eventType = Text::ToInt(StringOf(body, "status"));
        const Json::Value& upStream = MemberOrNull(body, "upStream");
        if (!upStream.isArray()) {
            SKLOG(kGetHistory, L"%s", L"数据格式不正确,不是数组");
            return false;
        }
        // Uploads are stored before downStream is checked, so a reply without that array returns
        // false with its uploads already in the list and eventType set.
        AppendUploads(upStream, uploads);
        const Json::Value& downStream = MemberOrNull(body, "downStream");
        if (!downStream.isArray()) {
            SKLOG(kGetHistory, L"%s", L"不存在downStream节点");
            return false;
        }
        AppendDownloads(downStream, downloads);
        return true;
    });
}

std::wstring CWebJsonParser::ParseDivision(const std::wstring& replyText) {
    return Contained(kParseDivision, std::wstring(), [&] {
        if (replyText.empty()) {
            SKLOG(kParseDivision, L"%s", L"内容为空");
            return std::wstring();
        }
        Json::Value root;
        if (!ParseText(replyText, root)) {
            SKLOG(kParseDivision, L"%s", L"解析头信息失败");
            return std::wstring();
        }
        std::wstring code, message, time;
        // The order matters: ParseHead fills code, which is compared only if a head was found. As
        // code is read by StringOf, it may be a number or a string in the reply.
        if (!ParseHead(root, code, message, time) || code != kSuccessCode) {
            SKLOG(kParseDivision, L"%s", L"解析失败");
            return std::wstring();
        }
        const Json::Value& body = MemberOrNull(root, "body");
        if (!body.isObject()) {
            SKLOG(kParseDivision, L"%s", L"返回结果中没有body节点");
            return std::wstring();
        }
        // A body without this member gives an empty text and no log line; for the caller that
        // looks the same as a failed reply.
        return StringOf(body, "belongsDivisionCode");
    });
}

bool CWebJsonParser::ParseCollectionPeriod(const Json::Value& root, const std::wstring& date,
                                           std::wstring& startDate, std::wstring& endDate) {
    return Contained(kParsePeriod, false, [&] {
        if (date.size() < 10) return false;
        // Reduces the date to year and month as the reply writes them: "2024-03-15" is cut to
        // "2024-03" and becomes "202403". The length test above makes sure the first seven
        // characters exist.
        const std::wstring wanted = ReplaceAll(date.substr(0, 7), L"-", L"");
        const Json::Value& body = MemberOrNull(root, "body");
        if (!body.isArray()) {
            SKLOG(kParsePeriod, L"%s", L"数据格式不正确,不是数组");
            return false;
        }
        for (const Json::Value& item : body) {
            // The first matching period wins. StringOf makes a number 202403 compare equal as
            // well.
            if (StringOf(item, "collectionPeriod") == wanted) {
                startDate = StringOf(item, "startDate");
                endDate = StringOf(item, "endDate");
                break;
            }
        }
        // True also when no period matched; the two dates are then unchanged, so a caller should
        // clear them first and test them afterwards.
        return true;
    });
}
