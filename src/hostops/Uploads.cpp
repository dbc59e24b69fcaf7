// Host operations that register the files a user hands in and send them:
// the two package uploads and the add, update and delete operations on
// common-file and collected-form records.
#include <memory>
#include <string>
#include <vector>

#include "entry/ChannelProxy.h"
#include "entry/Contained.h"
#include "hostops/HostOps.h"
#include "parser/WebJsonParser.h"
#include "platform/os/Clock.h"
#include "platform/base/Log.h"
#include "store/AccessDB.h"
#include "web/WebService.h"

using HostOps::Arg;

namespace {

const wchar_t* const kUpload = L"CChannelProxy::UploadFile";
const wchar_t* const kAdd = L"CChannelProxy::AddFileInfo";
const wchar_t* const kUpdate = L"CChannelProxy::UpdateFileInfo";
const wchar_t* const kUpdateForm = L"CChannelProxy::UpdateFormFileInfo";

// True means the caller must stop. The callers test it before they touch the record, as they read
// msgId or fileId from it or bind it to a reference.
bool RefuseNull(const wchar_t* function, const void* pointer) {
    if (pointer) return false;
    SKLOG(function, L"%s", L"文件空指针");
    return true;
}

// What differs between the form upload (slot 7) and the common-file upload (slot 8).
struct UploadKind {
    // Written to the database first and, once that succeeds, to fileState of the record in memory.
    int32_t state;
    const wchar_t* statementId;
    bool emptyReplyFails;  // the form upload also refuses an empty reply
    bool serverTime;       // the head's time, else the local time after the reply
    // A failed state update does not fail the upload; this only decides whether it leaves a log
    // line.
    bool logFailedUpdate;
};

const UploadKind kFormUpload{HostOps::kFormUploaded, L"UPDATE_COLLECT_FILE_STATEEX", true, true, false};
const UploadKind kCommonUpload{HostOps::kCommonFileUploaded, L"UPDATE_COMMON_FILE_STATEEX", false, false,
                               true};

// A plain copy of what the request needs of each record; null entries are left out.
template <typename T>
void Stage(const BaseLib::CList<T>& files, BaseLib::CList<CFileInfo>& staging) {
    for (int i = 0; i < files.GetSize(); ++i) {
        const T* file = files.GetAt(i);
        if (!file) continue;
        std::unique_ptr<CFileInfo> copy(new CFileInfo());
        copy->storedName = file->storedName;
        copy->fileType = file->fileType;
        copy->filePath = file->filePath;
        copy->ruleId = file->ruleId;
        copy->fileExtType = file->fileExtType;
        // The copy is released only after the list has accepted it. If Add refuses, the unique_ptr
        // still owns the copy and frees it, so that file is simply absent from the package.
        if (staging.Add(copy.get())) copy.release();
    }
}

// Sends the package and reads the reply; true with the head's time when the server accepted it.
template <typename T>
bool Send(const UserSession& session, int32_t activityId, const std::wstring& receiverId,
          BaseLib::CList<T>& files, int32_t origin, const UploadKind& kind, Json::Value& root,
          std::wstring& time) {
    std::wstring reply;
    bool sent = false;
    {
        // The inner block ends the life of the staged copies and the web service before the reply
        // is parsed; only reply and sent are needed afterwards.
        BaseLib::CList<CFileInfo> staging;
        Stage(files, staging);
        CWebService web;
        sent = web.UploadFilePackage(session, staging, activityId, receiverId, origin, reply);
    }
    // For the common-file upload an empty reply passes this test and is left to ReadContent to
    // judge.
    if (!sent || (kind.emptyReplyFails && reply.empty())) {
        SKLOG(kUpload, L"%s", L"上传文件包裹失败");
        return false;
    }
    if (!CWebJsonParser::ReadContent(reply, root)) {
        SKLOG(kUpload, L"%s", L"解析头信息失败");
        return false;
    }
    std::wstring code, message;
    const bool head = CWebJsonParser::ParseHead(root, code, message, time);
    SKLOG(kUpload, L"code=%s,msg=%s", code.c_str(), message.c_str());
    if (!head || code != CWebJsonParser::kSuccessCode) {
        SKLOG(kUpload, L"%s", L"没有获得服务器返回的结果或文件包裹上传失败");
        return false;
    }
    return true;
}

// The success head is the server's word for the whole package; a record its
// body does not name keeps its remote id but is logged, by file id, once.
template <typename T>
void LogUnnamed(const BaseLib::CList<T>& files, const std::vector<bool>& named) {
    std::wstring ids;
    for (int i = 0; i < files.GetSize(); ++i) {
        const T* file = files.GetAt(i);
        if (!file || (i < static_cast<int>(named.size()) && named[i])) continue;
        ids += (ids.empty() ? L"" : L",") + std::to_wstring(file->fileId);
    }
    if (!ids.empty()) SKLOG(kUpload, L"the reply named no remote file id for fileId=%s", ids.c_str());
}

template <typename T>
bool Upload(const UserSession& session, int32_t activityId, const wchar_t* receiverId,
            BaseLib::CList<T>* files, int32_t origin, const UploadKind& kind) {
    if (!files) {
        SKLOG(kUpload, L"%s", L"files is null");
        return false;
    }
    Json::Value root;
    std::wstring headTime;
    if (!Send(session, activityId, Arg(receiverId), *files, origin, kind, root, headTime)) return false;
    std::vector<bool> named;
    CWebJsonParser::ParseAndUpdateRemoteFileID(root, *files, &named);
    LogUnnamed(*files, named);
    const std::wstring time = kind.serverTime ? headTime : GetNowText();
    for (int i = 0; i < files->GetSize(); ++i) {
        T* file = files->GetAt(i);
        if (!file) continue;
        if (CAccessDB::UpdateFileState(session, file->fileId, kind.state, time, file->isRepeatUpload,
                                       file->remoteFileId, kind.statementId)) {
            file->fileState = kind.state;
            file->uploadTime = time;
        } else if (kind.logFailedUpdate) {
            SKLOG(kUpload, L"%s", L"更新状态失败");
        }
    }
    return true;
}

}  // namespace

bool CChannelProxy::UploadFile(int32_t activityId, const wchar_t* receiverId,
                               BaseLib::CList<CFormFileInfo>* files, int32_t origin) {
    return Contained(kUpload, false, [&] {
        return Upload(CurrentSession(), activityId, receiverId, files, origin, kFormUpload);
    });
}

bool CChannelProxy::UploadFile(int32_t activityId, const wchar_t* receiverId,
                               BaseLib::CList<CUploadFileInfo>* files, int32_t origin) {
    return Contained(kUpload, false, [&] {
        return Upload(CurrentSession(), activityId, receiverId, files, origin, kCommonUpload);
    });
}

bool CChannelProxy::AddFileInfo(CFormFileInfo* file) {
    return Contained(kAdd, false, [&] {
        if (RefuseNull(kAdd, file)) return false;
        return CAccessDB::AddFormFileInfo(file->msgId, file, CurrentSession());
    });
}

bool CChannelProxy::AddFileInfo(CUploadFileInfo* file) {
    return Contained(kAdd, false, [&] {
        if (RefuseNull(kAdd, file)) return false;
        const bool added = CAccessDB::AddUploadFileInfo(file, CurrentSession(), file->msgId);
        if (!added) SKLOG(kAdd, L"%s", L"添加上传文件信息失败");
        return added;
    });
}

bool CChannelProxy::AddFileInfo(const wchar_t* filePath, CUploadFileInfo* file) {
    return Contained(kAdd, false, [&] {
        // The order of the two tests matters: the null check must stop the evaluation before file
        // is dereferenced. A path that is empty or names nothing ends here, before anything is
        // stored.
        if (RefuseNull(kAdd, file) || !HostOps::FillFromLocalFile(kAdd, Arg(filePath), *file)) return false;
        // Through the interface, so an override of the record form is reached.
        return static_cast<IChannelProxy*>(this)->AddFileInfo(file);
    });
}

bool CChannelProxy::UpdateFileInfo(const wchar_t* filePath, CUploadFileInfo* file) {
    return Contained(kUpdate, false, [&] {
        if (RefuseNull(kUpdate, file)) return false;
        const UserSession session = CurrentSession();
        // A record with fileId 0 is inserted rather than updated, with its fields as they stand;
        // filePath is read only on the update path below.
        if (file->fileId == 0) return CAccessDB::AddUploadFileInfo(file, session, file->msgId);
        // The new name, type and folder go into the caller's record before the database is asked,
        // and they stay there if the update then fails.
        if (!HostOps::FillFromLocalFile(kUpdate, Arg(filePath), *file)) return false;
        const bool updated = CAccessDB::UpdateUploadFileInfo(session, file);
        if (!updated) SKLOG(kUpdate, L"%s", L"更新上传文件信息失败");
        return updated;
    });
}

bool CChannelProxy::UpdateFileInfo(CFormFileInfo* file) {
    return Contained(kUpdate, false, [&] {
        if (RefuseNull(kUpdate, file)) return false;
        // The argument order selects the overload: record first here, session first in
        // UpdateFormFileInfo below.
        return CAccessDB::UpdateFormFileInfo(file, CurrentSession());
    });
}

// Follows the same course as the common-file update by path: fileId 0 inserts the record without
// looking at filePath, any other id refills the file fields and updates the stored row.
bool CChannelProxy::UpdateFormFileInfo(const wchar_t* filePath, CFormFileInfo* file) {
    return Contained(kUpdateForm, false, [&] {
        if (RefuseNull(kUpdateForm, file)) return false;
        const UserSession session = CurrentSession();
        if (file->fileId == 0) return CAccessDB::AddFormFileInfo(file->msgId, file, session);
        if (!HostOps::FillFromLocalFile(kUpdateForm, Arg(filePath), *file)) return false;
        const bool updated = CAccessDB::UpdateFormFileInfo(session, file);
        if (!updated) SKLOG(kUpdateForm, L"%s", L"更新表单采集文件信息失败");
        return updated;
    });
}

bool CChannelProxy::DeleteFileInfo(int32_t fileId) {
    return Contained(L"CChannelProxy::DeleteFileInfo", false, [&] {
        // Works by id alone, so a record the caller still holds in memory is not changed.
        const bool deleted = CAccessDB::DeleteUploadFileInfo(CurrentSession(), fileId);
        if (!deleted) SKLOG(L"CChannelProxy::DeleteFileInfo", L"%s", L"删除上传文件信息失败");
        return deleted;
    });
}
