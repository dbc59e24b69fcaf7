// The feedback pull of one origin and what each feedback type does.
#include <json/json.h>

#include <memory>

#include "config/ConfigData.h"
#include "parser/WebJsonParser.h"
#include "platform/os/Clock.h"
#include "platform/os/FileSystem.h"
#include "platform/base/Log.h"
#include "platform/base/Text.h"
#include "store/AccessDB.h"
#include "sync/ChannelTask.h"
#include "web/WebService.h"

namespace {

// Log tag shared by the messages of HandleFormDataFeedbackInfo.
const wchar_t* const kFormData = L"CChannelTask::HandleFormDataFeedbackInfo";

// HandleFeedbackInfoList sends these three types to the form-file handler, and
// CreateFeedbackActivity skips them. Both rely on this one test, so a type is treated either as
// form data or as a source for a new activity, not as both.
bool IsFormDataType(const std::wstring& type) { return type == L"2" || type == L"3" || type == L"4"; }

// The name a form-data file is saved under: the server path's last component
// when it has one after its first character, else a new name made from the
// time, without ":" (which file systems refuse) and not yet taken in the folder.
std::wstring FeedbackFileName(const std::wstring& urlPath, const std::wstring& folder) {
    size_t slash = urlPath.find_last_of(L"/\\");
    // A separator at index 0 does not count: "/a.xml" gets a name made from the time, while
    // "/f/a.xml" has its last separator at 2 and goes through SafeFileName.
    if (slash != std::wstring::npos && slash > 0) {
        std::wstring name = FileSys::SafeFileName(urlPath);
        if (!name.empty()) return name;
    }
    std::wstring stem = GetNowText();
    for (wchar_t& c : stem)
        if (c == L':') c = L'-';
    std::wstring name = stem + L".xml";
    // Tries the plain stem first, then stem_1.xml, stem_2.xml and so on until a name is free in
    // the folder, so two downloads within the same clock text do not overwrite each other.
    for (int n = 1; FileSys::IsPathFind(folder + name); ++n)
        name = Text::Format(L"%s_%d.xml", stem.c_str(), n);
    return name;
}

// The stored form file a feedback's record replaces: the first of the rule not
// yet reported, else for type "4" the reported one uploaded last; null for a new one.
CFormFileInfo* FormToChange(const CActivity& activity, int32_t ruleId, const std::wstring& type,
                            bool& reported) {
    reported = false;
    CFormFileInfo* latest = nullptr;
    for (int i = 0; i < activity.formFiles.GetSize(); ++i) {
        CFormFileInfo* form = activity.formFiles.GetAt(i);
        if (!form || form->ruleId != ruleId) continue;
        // State 2 means reported here. The first form in any other state wins at once, even when
        // reported forms of the rule came before it in the list.
        if (form->fileState != 2) return form;
        // Upload times are compared as text, so the order holds only while they share one sortable
        // format. On equal times the form met first is kept.
        if (!latest || form->uploadTime.Str() > latest->uploadTime.Str()) latest = form;
    }
    // With only reported forms left, types "2" and "3" get null, which makes the caller add a new
    // record and leave the reported one as it is.
    if (type != L"4" || !latest) return nullptr;
    reported = true;
    return latest;
}

}  // namespace

// Finds the first requirement whose parsed form name equals the stored name. The -1 for no match
// is not an error for the caller: it goes on with -1 as the rule of the folder lookup and of the
// record.
int32_t GetFormRuleId(const std::wstring& storedName, const CActivity& activity) {
    for (int i = 0; i < activity.requirements.GetSize(); ++i) {
        const CRequirement* rule = activity.requirements.GetAt(i);
        if (rule && CWebJsonParser::ParseFormName(rule->ruleValue.Str()) == storedName) return rule->ruleId;
    }
    return -1;
}

std::wstring CChannelTask::GetFeedbackOffset(int32_t origin, bool& unreadable) {
    int32_t offset = 0;
    if (!CAccessDB::GetFeedbackOffset(m_session, m_user.taxpayerNo, origin, offset, &unreadable)) {
        SKLOG(L"CChannelTask::GetFeedbackOffset", L"%s", L"可能数据库不存在，最新的活动偏移量获取失败");
        return std::wstring();
    }
    return offset > 0 ? Text::Format(L"%ld", offset) : std::wstring();
}

void CChannelTask::GetAndHandleFeedbackInfoList(int32_t origin) {
    const wchar_t* fn = L"CChannelTask::GetAndHandleFeedbackInfoList";
    bool unreadable = false;
    std::wstring offset = GetFeedbackOffset(origin, unreadable);
    if (SkipForUnreadOffset(origin, unreadable, fn)) return;
    bool firstPull = offset.empty();
    if (firstPull) offset = L"0";
    CWebService web;
    std::wstring reply;
    bool received = web.GetFeedbackInfo(reply, m_session, offset, origin);
    NoteRequest(origin, web, received);
    SKLOG(fn, L"%s", reply.c_str());
    if (!received) {
        SKLOG(fn, L"%s", L"获取反馈信息失败");
        return;
    }
    Json::Value root;
    if (!CWebJsonParser::ReadContent(reply, root)) {
        SKLOG(fn, L"解析头信息失败，%s", reply.c_str());
        m_summary.Failed(origin, L"reply not parsed (not JSON)");
        return;
    }
    std::wstring code, message, time;
    bool head = CWebJsonParser::ParseHead(root, code, message, time);
    if (!head || code != CWebJsonParser::kSuccessCode) {
        SKLOG(fn, L"服务端返回错误，返回内容为=%s", reply.c_str());
        m_summary.Failed(origin, RefusalReason(head, code));
        return;
    }
    BaseLib::CList<CFeedBackInfo> feedbacks;
    int32_t newOffset = 0;
    if (!CWebJsonParser::GetFeedBackInfo(root, origin, feedbacks, newOffset)) {
        SKLOG(fn, L"解析反馈信息失败，反馈信息为=%s", reply.c_str());
        m_summary.Failed(origin, L"reply not parsed (no feedback list)");
        return;
    }
    if (feedbacks.GetSize() == 0) {
        SKLOG(fn, L"%s", L"没有反馈信息");
        return;
    }
    if (!HandleFeedbackInfoList(&feedbacks, origin)) {
        SKLOG(fn, L"%s", L"处理反馈信息失败");
        m_summary.Failed(origin, L"the feedback could not be stored");
        return;
    }
    BaseLib::CList<CActivity> activities;
    CreateFeedbackActivity(origin, &feedbacks, &activities);
    HandleActivityList(origin, false, 0, &activities);
    if (Stopping()) return;  // the feedback of an interrupted cycle is pulled again next time
    if (firstPull) {
        if (!CAccessDB::AddFeedbackDownload(m_session, m_user.taxpayerNo, origin, newOffset))
            SKLOG(fn, L"%s", L"添加反馈下载记录失败");
    } else if (!CAccessDB::UpdateFeedbackOffset(m_session, m_user.taxpayerNo, origin, newOffset)) {
        SKLOG(fn, L"%s", L"更新反馈偏移量失败");
    }
}

bool CChannelTask::HandleFeedbackInfoList(BaseLib::CList<CFeedBackInfo>* list, int32_t origin) {
    const wchar_t* fn = L"CChannelTask::HandleFeedbackInfoList";
    if (!list || list->GetSize() == 0) {
        SKLOG(fn, L"%s", L"没有反馈信息");
        return true;
    }
    // The whole list is stored before any single feedback takes effect. If that fails, nothing has
    // been deleted or downloaded yet, and the false return keeps the caller from moving the
    // offset.
    if (!CAccessDB::AddFeedbackInfoList(list, m_session, m_user.taxpayerNo)) {
        SKLOG(fn, L"%s", L"添加反馈信息列表失败");
        return false;
    }
    for (int i = 0; i < list->GetSize(); ++i) {
        CFeedBackInfo* feedback = list->GetAt(i);
        if (!feedback) continue;
        // Type "1" removes the stored activity, and the form-data types change its form files.
        // Other types need nothing here and go on to CreateFeedbackActivity.
        const std::wstring& type = feedback->feedbackType.Str();
        if (IsFormDataType(type))
            HandleFormDataFeedbackInfo(feedback, origin);
        else if (type == L"1")
            CAccessDB::DeleteActivity(m_session, feedback->activityId, feedback->origin);
    }
    return true;
}

// An empty result means there is no place to write; the caller then sends no download request.
std::wstring CChannelTask::FeedbackFormFolder(int32_t ruleId, int32_t msgId) {
    std::wstring folder;
    CAccessDB::GetTemplateFilePath(m_session, ruleId, folder);
    // Without a template folder the file goes to the activity's form folder, never to the root.
    if (folder.empty()) folder = CConfigData::GetInstance()->GetFormPath(m_user.account, msgId);
    folder = FileSys::WithSeparator(folder);
    // A stored folder that now leads through a planted link is no place to write.
    if (!folder.empty() && !CConfigData::GetInstance()->IsConfined(m_user.account, folder)) folder.clear();
    return folder;
}

void CChannelTask::HandleFormDataFeedbackInfo(CFeedBackInfo* feedback, int32_t origin) {
    std::wstring bizType;
    int32_t msgId = 0;
    // Turns the server's activity id into the local message id. msgId starts at 0, so if the
    // lookup does not fill it in, the method ends before it changes any state.
    CAccessDB::GetContentID(m_session, origin, feedback->activityId, m_user.taxpayerNo, bizType, msgId);
    if (msgId == 0) return;
    const std::wstring msgText = Text::Format(L"%d", msgId);
    CAccessDB::UpdateReadState(m_session, msgText, 0);
    // Read once for all files of the feedback. If the read fails, the empty activity makes each
    // rule id -1 and each target null, so the files are added as new records.
    auto read = std::make_unique<CActivity>();
    if (!CAccessDB::GetActivityDetails(m_session, msgText, read.get())) {
        SKLOG(kFormData, L"%s", L"获取活动信息失败");
        read = std::make_unique<CActivity>();  // no requirements, no form files
    }
    const CActivity& activity = *read;
    const std::wstring& type = feedback->feedbackType.Str();
    CWebService web;
    // Stopping is asked before each file, since a download may take long; files already handled
    // keep their records.
    for (int i = 0; i < feedback->files.GetSize() && !Stopping(); ++i) {
        CFeedBackFileInfo* file = feedback->files.GetAt(i);
        if (!file || file->fileExtType.Str() != L"1") continue;
        const std::wstring& url = file->fileUrlPath.Str();
        if (url.empty()) {
            SKLOG(kFormData, L"%s", L"服务端文件路径为空");
            continue;
        }
        int32_t ruleId = GetFormRuleId(file->storedName.Str(), activity);
        std::wstring folder = FeedbackFormFolder(ruleId, msgId);
        std::wstring name = FeedbackFileName(url, folder);
        // The empty folder is tested first, so a refused folder costs no request. A failed
        // download is only logged: the record below is still written and carries the server path
        // in fileUrlPath.
        if (folder.empty() || !web.DownloadFile(m_session, url, origin, folder + name))
            SKLOG(kFormData, L"%s", L"下载文件失败");
        CFormFileInfo record;
        record.remoteFileId = file->serverFileId;
        record.formName = file->storedName;
        record.filePath = folder;
        record.templateFilePath = folder;
        record.storedName = name;
        record.fileType = file->fileExtType;
        record.ruleId = ruleId;
        // Type "4" leaves the form in state 2, which FormToChange counts as reported. Types "2"
        // and "3" leave it in state 3, so a later feedback on the same rule finds it as an open
        // form and replaces it.
        record.fileState = type == L"4" ? 2 : 3;
        record.fileUrlPath = file->fileUrlPath;
        bool reported = false;
        // Example for a rule with form A in state 2 and form B in state 3: B is replaced for all
        // three types. With A alone, type "4" rewrites A, while types "2" and "3" add a new record
        // beside it.
        CFormFileInfo* target = FormToChange(activity, ruleId, type, reported);
        bool saved = false;
        if (target && !reported) {
            SKLOG(kFormData, L"%s", L"根据反馈信息更新表单文件信息");
            record.fileId = target->fileId;
            saved = CAccessDB::UpdateFormFileInfo(&record, m_session);
            if (!saved) SKLOG(kFormData, L"%s", L"更新表单文件信息失败");
        } else if (target) {
            SKLOG(kFormData, L"%s", L"根据反馈信息更新已上报的表单文件信息");
            record.fileId = target->fileId;
            // The record starts empty, so the time is carried over from the target. FormToChange
            // uses it to choose between reported forms.
            record.uploadTime = target->uploadTime;
            saved = CAccessDB::UpdateFormFileInfo(&record, m_session);
            if (!saved) SKLOG(kFormData, L"%s", L"更新已上报的表单文件信息失败");
        } else {
            SKLOG(kFormData, L"%s", L"根据反馈信息添加表单文件");
            saved = CAccessDB::AddFormFileInfo(msgId, &record, m_session);
            if (!saved) SKLOG(kFormData, L"%s", L"添加表单文件信息失败");
        }
        // Marked only after the record is stored, so the mark does not point to a record that
        // failed to save. On both update paths the file id is that of the replaced form.
        if (saved && type == L"3") {
            SKLOG(kFormData, L"有异常数据，数据文件=%s,活动ID=%d,文件ID=%d", record.storedName.GetData(),
                  feedback->activityId, record.fileId);
            CConfigData::GetInstance()->MarkAbnormalFormData(feedback->activityId, record.fileId);
        }
    }
}

// Builds a new activity from the stored base of each feedback that is not form data. Feedback
// whose activity is not stored is logged and passed over, so the result can be shorter than the
// input or empty.
bool CChannelTask::CreateFeedbackActivity(int32_t origin, BaseLib::CList<CFeedBackInfo>* feedbacks,
                                          BaseLib::CList<CActivity>* activities) {
    if (!feedbacks || !activities) return true;
    for (int i = 0; i < feedbacks->GetSize(); ++i) {
        const CFeedBackInfo* feedback = feedbacks->GetAt(i);
        if (!feedback || IsFormDataType(feedback->feedbackType.Str())) continue;
        CActivity base;
        if (!CAccessDB::GetActivityBaseInfo(m_session, feedback->activityId, origin, &base)) {
            SKLOG(L"CChannelTask::CreateFeedbackActivity", L"【Error】收到反馈，但没有对应的活动，活动id=%d",
                  feedback->activityId);
            continue;
        }
        auto* activity = new CActivity();
        activity->CopyFields(&base);
        activity->activityName.Append(L"反馈");
        activity->readState = false;
        activity->handleState = 0;
        // Replaces the appointment copied from the base with a link back to it: a base with id 12
        // gives {"IsFeedBack":1, "OriginMsgID":12}.
        activity->appointment = Text::Format(L"{\"IsFeedBack\":1, \"OriginMsgID\":%d}", base.id);
        activities->Add(activity);
    }
    return true;
}
