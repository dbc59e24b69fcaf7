// The files of an activity being ingested: form templates are downloaded,
// unpacked and recorded as forms (with the data of the user's latest
// uploaded form of the same name carried over when the options ask for it),
// and fixed-file rules become upload records.
#include <cerrno>
#include <optional>

#include "config/ConfigData.h"
#include "parser/WebJsonParser.h"
#include "platform/os/FileSystem.h"
#include "platform/base/Log.h"
#include "platform/base/Xml.h"
#include "store/AccessDB.h"
#include "store/FormStaging.h"
#include "store/StoreSupport.h"
#include "web/WebService.h"

namespace {

// Turns the download entries and rules of one activity into form rows and upload rows, on the
// caller's connection. HandleDownLoadFileList gives each entry to HandleDownloadFileInfo, which
// works out a local folder, gets the template into it, finds the rule by the form's name and
// inserts the row. HandleActivityRule does the same job for rules that ask for a fixed file. Both
// need activity->id to be set already, because the rows and the folder are built with it. A false
// from either is meant to end the whole list.
const wchar_t* const kFileInfo = L"CAccessDB::HandleDownloadFileInfo";
const wchar_t* const kRepair = L"CAccessDB::RepairFormData";

// Cuts blanks at both ends and keeps those inside. For " a b" followed by a line break, first is 1
// and the last kept position is 3, so 3 - 1 + 1 = 3 characters remain. A text of blanks only
// leaves at the npos test, since substr would throw on that position.
std::wstring Trimmed(const std::wstring& text) {
    const wchar_t* blanks = L" \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::wstring::npos) return std::wstring();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Downloads and unpacks the template; the unpacked folder, or empty.
std::wstring FetchTemplate(const UserSession& session, const CDownLoadFileInfo* file,
                           const CActivity* activity, const std::wstring& localFile, CFormStaging& staging) {
    CWebService web;
    if (web.DownloadFileByToken(session, file->fileUrlPath.Str(), activity->origin, localFile)) {
        bool whole = false;
        std::wstring folder = CConfigData::GetInstance()->UnZipFile(localFile, staging.Options().unzipLimits,
                                                                    Zip::Target::Shared, &whole);
        if (folder.empty() || !whole) {
            SKLOG(kFileInfo, L"%s", L"模板文件路径为空");
            return std::wstring();
        }
        return folder;
    }
    SKLOG(kFileInfo, L"下载文件失败或下载的本地文件不存在 filename=%s", localFile.c_str());
    return std::wstring();
}

// The template fetched before the transaction, moved into the folder; else
// (not fetched ahead, or the folder is taken) downloaded here.
std::wstring PlaceTemplate(const UserSession& session, const CDownLoadFileInfo* file,
                           const CActivity* activity, const std::wstring& folder,
                           const std::wstring& localFile, CFormStaging& staging) {
    CFormStaging::Placement placement = staging.Place(file, activity->origin, folder);
    if (placement == CFormStaging::Placement::Placed) return folder;
    if (placement == CFormStaging::Placement::Blocked ||
        (placement == CFormStaging::Placement::NotStaged && !staging.MakeWay(folder)))
        return std::wstring();
    if (!FileSys::IsPathFind(folder)) FileSys::CreateDir(folder);
    if (placement == CFormStaging::Placement::FetchFailed) {
        SKLOG(kFileInfo, L"下载文件失败或下载的本地文件不存在 filename=%s", localFile.c_str());
        return std::wstring();
    }
    if (placement == CFormStaging::Placement::UnpackFailed) {
        SKLOG(kFileInfo, L"%s", L"模板文件路径为空");
        return std::wstring();
    }
    return FetchTemplate(session, file, activity, localFile, staging);
}

// Why the form file gets no folder of its own, empty when it does; the
// folder (separator-ended) and the archive's local name when it does.
std::wstring RefusalOf(const CDownLoadFileInfo* file, int32_t msgId, CFormStaging& staging, std::wstring& folder,
                       std::wstring& name) {
    name = CFormStaging::ArchiveName(file);
    const std::wstring folderName = CFormStaging::FolderName(name);
    if (file->fileUrlPath.IsEmpty()) return L"it has no server path";
    if (name.empty()) return L"its server path or show name gives no file name";
    if (folderName.empty()) return L"its name gives no folder name";
    const std::wstring formPath = staging.FormPath(msgId);
    if (formPath.empty()) return L"the activity has no form folder";
    // Another form's folder in another case is the same folder on Windows.
    const std::wstring bare = folderName.substr(0, folderName.size() - 1);
    folder = formPath + staging.FolderNameIn(formPath, bare) + FileSys::kSeparator;
    // The levels down to the form path were checked on the way to it, and a
    // form folder the list made holds no link.
    const std::wstring link = staging.Made(formPath) ? std::wstring() : FileSys::FirstLinkBelow(formPath, folder);
    if (!link.empty()) return L"a folder on its way is a link: " + link;
    return std::wstring();
}

// Copies the data of the user's latest uploaded form of this name over the new
// template. Never fails the ingestion: it stops wherever something is missing.
void CarryOverRecentForm(const UserSession& session, const CDownLoadFileInfo* file, CFormFileInfo& form,
                         CppSQLite3DBU& db) {
    CFormFileInfo previous;
    // The lookup's return value says nothing about a match; only the id in previous does. Without
    // a template folder in the new form there is also no place to copy to.
    CAccessDB::FindLatestUploadedForm(file->fileShowName.Str(), session.user.taxpayerNo, previous, db);
    if (previous.fileId <= 0 || form.templateFilePath.IsEmpty()) return;
    // The folder of the user's own file is preferred; the template folder serves when no such path
    // was recorded.
    std::wstring source =
        previous.filePath.IsEmpty() ? previous.templateFilePath.Str() : previous.filePath.Str();
    // The source is looked up under the recorded name, while the copy is written under the name
    // SafeFileName returns. An empty name ends the step, because the path would then be the folder
    // itself.
    std::wstring storedName = Trimmed(previous.storedName.Str());
    std::wstring targetName = FileSys::SafeFileName(previous.storedName.Str());
    if (storedName.empty() || targetName.empty()) return;
    // No separator is added here or for the target, so recorded folder paths must end with one.
    source += storedName;
    if (!FileSys::IsPathFind(source)) return;
    std::wstring target = form.templateFilePath.Str() + targetName;
    SKLOG(kFileInfo, L"原文件=%s，目标文件=%s", source.c_str(), target.c_str());
    if (!FileSys::CopyFileTo(source, target)) SKLOG(kFileInfo, L"拷贝文件失败，错误代码=%d", errno);
    form.storedName = previous.storedName;
    form.filePath = form.templateFilePath;
    // FindLatestUploadedForm looks only for state 2, so a form carried over with state 3 is not
    // itself a source for the next one until its state changes.
    form.fileState = 3;
    form.fileType = previous.fileType;
    // Runs after the copy, on the copied file, so the user's earlier file keeps its marks.
    CAccessDB::RepairFormData(target);
}

}  // namespace

bool CAccessDB::HandleDownLoadFileList(const UserSession& session, CActivity* activity, CppSQLite3DBU& db,
                                       CFormStaging* staging) {
    if (!activity) {
        SKLOG(L"CAccessDB::HandleDownLoadFileList", L"%s", L"传入的参数不正确");
        return false;
    }
    // Stops at the first failure. Files already handled are not undone here; the ingest rolls the
    // transaction back. A null entry counts as a failure too.
    for (int i = 0; i < activity->downloadFiles.GetSize(); ++i) {
        if (!HandleDownloadFileInfo(activity->downloadFiles.GetAt(i), db, session, activity, staging))
            return false;
    }
    return true;
}

bool CAccessDB::HandleDownloadFileInfo(CDownLoadFileInfo* file, CppSQLite3DBU& db, const UserSession& session,
                                       CActivity* activity, CFormStaging* staging) {
    if (!file || !activity) {
        SKLOG(kFileInfo, L"%s", L"传入的参数不正确");
        return false;
    }
    file->msgId = activity->id;
    SKLOG(kFileInfo, L"filename=%s filetype=%s", file->storedName.GetData(), file->fileExtType.GetData());
    if (file->fileExtType.Str() != L"1") {
        SKLOG(kFileInfo, L"该文件不属于表单文件 filename=%s", file->storedName.GetData());
        return true;
    }
    std::optional<CFormStaging> unstaged;
    if (!staging) staging = &unstaged.emplace(session);
    std::wstring folder, name;
    const std::wstring refusal = RefusalOf(file, activity->id, *staging, folder, name);
    const std::wstring localFile = refusal.empty() ? folder + name : std::wstring();
    SKLOG(kFileInfo, L"remoteFileName=%s,localFileName=%s", file->fileUrlPath.GetData(), localFile.c_str());
    // Refused, the form is stored as after a failed download: a refusal that
    // failed the list would come back with every pull and block the origin.
    if (!refusal.empty())
        SKLOG(kFileInfo, L"form file refused, %s: fileUrlPath=%s,fileShowName=%s", refusal.c_str(),
              file->fileUrlPath.GetData(), file->fileShowName.GetData());
    std::wstring templateFolder =
        refusal.empty() ? PlaceTemplate(session, file, activity, folder, localFile, *staging) : std::wstring();
    int32_t ruleId = FindFormRuleId(activity, file->fileShowName.Str());
    if (ruleId == -1) {
        SKLOG(kFileInfo, L"表单规则ID不存在 filename=%s", file->storedName.GetData());
        return false;
    }
    CFormFileInfo form;
    form.msgId = activity->id;
    form.formName = file->fileShowName;
    form.templateFilePath = templateFolder;
    form.ruleId = ruleId;
    form.templateUrlPath = file->fileUrlPath;
    const FormOptions& options = staging->Options();
    if (options.formName.find(file->fileShowName.Str()) != std::wstring::npos && options.needUpdateRecentForm) {
        CarryOverRecentForm(session, file, form, db);
    }
    bool stored = AddFormFileInfo(&form, activity->id, db);
    if (!stored) SKLOG(kFileInfo, L"%s", L"表单文件信息保存失败");
    return stored;
}

// Looks only at rules of type 2 and compares the form name parsed from the rule value exactly. The
// first match wins; -1 means none, which is also the answer for a null activity.
int32_t CAccessDB::FindFormRuleId(const CActivity* activity, const std::wstring& formName) {
    if (!activity) return -1;
    for (int i = 0; i < activity->requirements.GetSize(); ++i) {
        const CRequirement* rule = activity->requirements.GetAt(i);
        if (rule && rule->ruleType == 2 && CWebJsonParser::ParseFormName(rule->ruleValue.Str()) == formName) {
            return rule->ruleId;
        }
    }
    return -1;
}

// Adds to ids without clearing it. A failed query leaves the list as it was, which
// FindLatestUploadedForm cannot tell from a user without such activities.
void CAccessDB::GetReportActivityIds(const std::wstring& taxpayerNo, CppSQLite3DBU& db,
                                     std::vector<int32_t>& ids) {
    CppSQLite3QueryU query;
    if (!CDBHelper::ExecuteSQL(L"select ID from CONTENT_MSG where TAXPAYER_NO=? and BIZ_TYPE='xxbs'", db,
                               query, {taxpayerNo})) {
        return;
    }
    Store::Guarded(L"CAccessDB::GetReportActivityIds", [&] {
        for (; !query.eof(); query.nextRow()) ids.push_back(query.getIntField(L"ID", 0));
        return true;
    });
}

// Returns true on each path, found or not. Callers have to look at the form, which is filled only
// when a row was read.
bool CAccessDB::FindLatestUploadedForm(const std::wstring& formName, const std::wstring& taxpayerNo,
                                       CFormFileInfo& form, CppSQLite3DBU& db) {
    std::vector<int32_t> ids;
    GetReportActivityIds(taxpayerNo, db, ids);
    if (ids.empty()) return true;
    // FORM_NAME holds the encoded name, so the encoded name is what matches.
    std::wstring sql =
        L"select * from CHNL_COLLECT_FILE_UPLOAD where FORM_NAME=? and FILE_STATE=2 and MSG_ID in (";
    SqlArgs args{Store::Encoded(formName)};
    // One placeholder for each id: three ids give "?,?,?" and four bound values, because the
    // encoded name already stands first, as its placeholder does.
    for (size_t i = 0; i < ids.size(); ++i) {
        sql += i == 0 ? L"?" : L",?";
        args.push_back(ids[i]);
    }
    // The newest upload comes first and only that row is read.
    sql += L") order by UPLOAD_TIME desc limit 1";
    CppSQLite3QueryU query;
    if (!CDBHelper::ExecuteSQL(sql, db, query, args)) return true;
    Store::Guarded(L"CAccessDB::FindLatestUploadedForm", [&] {
        if (!query.eof()) ReadFormFileInfo(&form, query);
        return true;
    });
    return true;
}

// Removes the error attribute from records where it is 0; other values stay. It reports nothing to
// the caller, only to the log.
void CAccessDB::RepairFormData(const std::wstring& path) {
    SKLOG(kRepair, L"%s", L"开始去除error标志");
    if (path.empty() || !FileSys::IsPathFind(path)) {
        SKLOG(kRepair, L"%s", L"文件不存在或xpath路径为空");
        return;
    }
    // All exceptions end here, so a file that cannot be parsed does not stop the ingestion that
    // called CarryOverRecentForm.
    try {
        Generic::CXml xml;
        if (!xml.Open(path)) return;
        Generic::CXmlNodes records = xml.SelectNodes(L"/cellformData/records/record[@error='0']");
        // With nothing to remove the file is left unwritten.
        if (records.GetCount() == 0) {
            SKLOG(kRepair, L"%s", L"error标志没有，不需要去除");
            return;
        }
        for (int i = 0; i < records.GetCount(); ++i) records.GetItem(i).RemoveAttribute(L"error");
        if (!xml.Save()) {
            SKLOG(kRepair, L"save failed, path=%s", path.c_str());
            return;
        }
        SKLOG(kRepair, L"%s", L"存在error标志，已去除");
    } catch (...) {
        SKLOG(kRepair, L"%s", L"去除error标志异常");
    }
}

bool CAccessDB::HandleActivityRule(CppSQLite3DBU& db, const UserSession& session, CActivity* activity) {
    const UserInfo& user = session.user;
    const wchar_t* function = L"CAccessDB::HandleActivityRule";
    if (!activity) {
        SKLOG(function, L"%s", L"传入的参数不正确");
        return false;
    }
    // One record serves all rules. The fields set in the loop are replaced for each rule, and
    // AddUploadFileInfo overwrites the id, so what is not set here stays at its initial value in
    // each row.
    CUploadFileInfo record;
    for (int i = 0; i < activity->requirements.GetSize(); ++i) {
        const CRequirement* rule = activity->requirements.GetAt(i);
        // Types 0 and 1 ask for fixed files. Rules of type 2 describe forms and are used by
        // FindFormRuleId instead.
        if (!rule || (rule->ruleType != 0 && rule->ruleType != 1)) continue;
        std::wstring name, ext;
        CWebJsonParser::ParseFileNameExt(rule->ruleValue.Str(), name, ext);
        // The marker is 10 characters long, the count given to replace. The search goes on behind
        // the inserted number, so inserted text is not searched again and the loop ends. With the
        // number "123", a name made of the marker and "_a" becomes "123_a", and the next search
        // starts at 3.
        for (size_t at = name.find(L"$#NSRSBH#$"); at != std::wstring::npos;
             at = name.find(L"$#NSRSBH#$", at + user.taxpayerNo.size())) {
            name.replace(at, 10, user.taxpayerNo);
        }
        record.msgId = activity->id;
        record.ruleId = rule->ruleId;
        record.fileShowType = ext;
        record.fileType = L"";
        record.fileShowName = name;
        // Uses the overload with db, so the row belongs to the ingest transaction and disappears
        // with a rollback.
        if (!AddUploadFileInfo(&record, activity->id, db)) {
            SKLOG(function, L"添加要求固定上传文件信息失败,filename=%s", record.storedName.GetData());
            return false;
        }
    }
    return true;
}
