/*
 * Answers where a user's folders and database are, what the configuration files say, and unpacks
 * downloaded archives. Each configuration file is read through a CWatchedFile, which hands out a
 * shared read-only record, so a caller keeps one consistent version while it works. A session is
 * built from the bottom up: data root, user folder, content.db, then the shared connection pool.
 * Values set by the host sit behind m_valueMutex and values taken once from XML behind
 * m_cacheMutex; two more locks guard the database copy and AbnormalFormData.ini. Failures mostly
 * come back as an empty string or a default, with the reason in the log.
 */
#include "config/ConfigData.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "config/Catalog.h"
#include "config/ChannelFile.h"
#include "config/ProxyFile.h"
#include "config/ProxyKey.h"
#include "config/WatchedFile.h"
#include "platform/crypto/Aes.h"
#include "platform/os/System.h"
#include "platform/os/Clock.h"
#include "platform/sqlite/CppSQLite3Pool.h"
#include "platform/os/FileSystem.h"
#include "platform/base/IniFile.h"
#include "platform/base/Log.h"
#include "platform/base/Text.h"
#include "platform/zip/Zip.h"

namespace {

// GetModulePath looks up the module's folder by this name, and the channel, config and template
// database paths all start from that folder.
const wchar_t kModuleFileName[] = L"Skiffline.dll";
const wchar_t kFamilyCode1[] = L"05218307264915";
const wchar_t kFamilyCode2[] = L"05839461728306";
const wchar_t kFamilyCode3[] = L"05947152836947";
// Given back when no timeout can be read. ChannelFile::timeOut starts from the same number, so the
// two must be changed together.
const int32_t kDefaultTimeOut = 10000;

// An account becomes a folder name, so it must be exactly one path component.
bool IsUsableAccount(const std::wstring& account) { return FileSys::SafeFileName(account) == account; }

// The error is passed in rather than read from errno here, because callers write another log line
// first and that may change errno.
void LogSystemError(const wchar_t* function, int error) {
    SKLOG(function, L"errno=%d %s", static_cast<int32_t>(error), FileSys::ErrorText(error).c_str());
}

// A channel.xml version that is there and parsed.
bool Readable(const std::shared_ptr<const ChannelFile>& file) { return file && file->exists; }

// A positive number of the INI key, else the fallback.
int32_t PositiveOption(const CIniFile& ini, const wchar_t* section, const wchar_t* key, int32_t fallback) {
    int32_t value = ini.GetValue(section, key, 0);
    return value > 0 ? value : fallback;
}

Zip::Limits UnzipLimits(const CIniFile& ini) {
    Zip::Limits limits;
    // A limit that is missing, not a number or not positive keeps its default.
    limits.maxEntries = PositiveOption(ini, L"Unzip", L"MaxEntries", static_cast<int32_t>(limits.maxEntries));
    // Widened to 64 bits before the shift: 2048 MB is 2,147,483,648 bytes, one more than an
    // int32_t can hold.
    limits.maxTotalBytes = int64_t{PositiveOption(ini, L"Unzip", L"MaxTotalMB", 1024)} << 20;
    limits.maxRatio = PositiveOption(ini, L"Unzip", L"MaxRatio", static_cast<int32_t>(limits.maxRatio));
    return limits;
}

}  // namespace

// What Larkspur.ini says, read once per version of it: a file another program
// holds leaves the version read before in use, not the defaults.
struct LarkspurOptions {
    // These initial values repeat the fallbacks in ReadLarkspurOptions. Larkspur() hands out a
    // default-made record when no version is available, so a default changed in one place must be
    // changed in the other.
    int64_t maxTextReplyBytes = int64_t{64} << 20;
    int32_t textTransferAllowanceMs = 120 * 1000;
    int32_t minDownloadRate = 1024;
    FormOptions form;
    std::wstring softCode;
    int32_t receiptFirstRetryMs = 0;  // 0: not set
    int32_t receiptMaxRetryMs = 0;
};

namespace {

// Never returns null and reports no problem: a missing file or key is an ordinary case that ends
// in the defaults.
std::shared_ptr<const LarkspurOptions> ReadLarkspurOptions(const std::wstring& path, bool /*exists*/,
                                                           std::wstring& /*problem*/) {
    CIniFile ini;
    ini.SetFilePath(path);  // a missing file gives every default
    auto options = std::make_shared<LarkspurOptions>();
    options->maxTextReplyBytes = int64_t{PositiveOption(ini, L"Web", L"MaxTextReplyMB", 64)} << 20;
    // Capped at a day before the multiplication: 86400 * 1000 is 86,400,000 and fits an int32_t,
    // while an uncapped 3,000,000 seconds would overflow it.
    options->textTransferAllowanceMs =
        std::min(PositiveOption(ini, L"Web", L"TextTransferSeconds", 120), 86400) * 1000;
    options->minDownloadRate = PositiveOption(ini, L"Web", L"MinDownloadRate", 1024);
    options->form.formName = ini.GetValue(L"Form", L"FormName", L"");
    options->form.needUpdateRecentForm = ini.GetValue(L"Form", L"NeedUpdateRecentForm", false);
    options->form.unzipLimits = UnzipLimits(ini);
    options->softCode = ini.GetValue(L"Filter", L"SoftCode", L"");
    options->receiptFirstRetryMs = PositiveOption(ini, L"Receipt", L"FirstRetryMs", 0);
    options->receiptMaxRetryMs = PositiveOption(ini, L"Receipt", L"MaxRetryMs", 0);
    return options;
}

}  // namespace

// Nothing is read here. The watched files get only their reader functions; each path is supplied
// by the lambda passed to Get, so the first lookup does the work.
CConfigData::CConfigData()
    : m_channelFile(std::make_unique<CWatchedFile<ChannelFile>>(ReadChannelFile, L"CConfigData::Channel")),
      m_sqlCatalog(std::make_unique<CWatchedFile<CatalogRows>>(ReadStatementCatalog, L"CConfigData::GetSQL")),
      m_apiCatalog(std::make_unique<CWatchedFile<CatalogRows>>(ReadCatalog, L"CConfigData::GetWebApi")),
      m_proxyFile(std::make_unique<CWatchedFile<ProxyFile>>(ReadProxyFile)),
      m_larkspur(std::make_unique<CWatchedFile<LarkspurOptions>>(ReadLarkspurOptions)),
      m_connections(std::make_shared<CppSQLite3Pool>()) {}

// Sessions made earlier may still hold the pool: once closed it keeps nothing.
CConfigData::~CConfigData() { m_connections->CloseAll(); }

// ---------------------------------------------------------------- folders

bool CConfigData::CreatePath(const std::wstring& path) {
    if (path.empty()) {
        SKLOG(L"CConfigData::CreatePath", L"%s", L"创建的目录为空");
        return false;
    }
    if (FileSys::IsPathFind(path)) return true;
    if (FileSys::CreateDir(path)) return true;
    // Saved before the first log call, which may itself set errno.
    int error = errno;
    SKLOG(L"CConfigData::CreatePath", L"创建目录失败 path=%s", path.c_str());
    LogSystemError(L"CConfigData::CreatePath", error);
    return false;
}

// Only composes the path. Whoever writes below it has to make the folders, as MarkAbnormalFormData
// does.
std::wstring CConfigData::GetCommonPath() {
    return FileSys::GetSystemRoot() + FileSys::PlatformPath(L"quarvel/common/");
}

// Makes what is missing from the parent down: a host root "/srv/d/" gives "/srv/d/Postroom/data/".
// The path comes back even if a level could not be made, so a non-empty result does not prove that
// the folder exists.
std::wstring CConfigData::GetDataRootPath() {
    std::wstring base = GetDataPath();
    // A root named by the host is used only if it is already a directory; it is not created here,
    // and the default root takes its place.
    if (base.empty() || !FileSys::IsDirectory(base)) {
        base = FileSys::GetSystemRoot() + FileSys::PlatformPath(L"quarvel/");
        if (!FileSys::IsPathFind(base)) CreatePath(base);
    }
    std::wstring path = base + FileSys::PlatformPath(L"Postroom/");
    if (!FileSys::IsPathFind(path)) CreatePath(path);
    path += FileSys::PlatformPath(L"data/");
    if (!FileSys::IsPathFind(path)) CreatePath(path);
    return path;
}

void CConfigData::SetDataPath(const std::wstring& path) {
    // Brought to one form first, so that the comparison with m_givenDataPath is not misled by a
    // different ending or separator.
    const std::wstring given = FileSys::WithSeparator(FileSys::PlatformPath(path));
    std::wstring value;
    {
        // One lock spans the comparison and both stores, so two callers cannot leave the given
        // text of one beside the resolved folder of the other.
        std::lock_guard<std::mutex> guard(m_valueMutex);
        // The same text again keeps the folder it was first resolved to: a
        // host that changed its working folder since (a file dialog does)
        // must not get a second database.
        if (m_givenDataPath == given) return;
        value = FileSys::IsRelativePath(given) ? FileSys::WithSeparator(FileSys::AbsolutePath(given)) : given;
        m_givenDataPath = given;
        // Another spelling of the folder in use, say "/home/u/data/" after "data" was resolved
        // there, updates the remembered text but changes no folder and logs nothing.
        if (m_dataPath == value) return;
        m_dataPath = value;
    }
    // Logged after the lock is released, from the local copies.
    if (value != given)
        SKLOG(L"CConfigData::SetDataPath", L"relative data root %s taken from the working folder: %s",
              given.c_str(), value.c_str());
    // Told when it changes, so the log says where the user's data went.
    SKLOG(L"CConfigData::SetDataPath", L"data root=%s", value.empty() ? L"(default)" : value.c_str());
}

std::wstring CConfigData::GetDataPath() {
    std::lock_guard<std::mutex> guard(m_valueMutex);
    return m_dataPath;
}

// Makes the user's folder when it is missing. A non-empty result ends with a separator, so callers
// append names directly, as GetDBName does with "content.db".
std::wstring CConfigData::GetUserDataPath(const std::wstring& account) {
    if (account.empty()) {
        SKLOG(L"CConfigData::GetUserDataPath", L"%s", L"用户信息为空，无法获取到目录");
        return L"";
    }
    // Checked before the account is joined to the root, so no folder is made for a name that
    // SafeFileName would alter.
    if (!IsUsableAccount(account)) {
        SKLOG(L"CConfigData::GetUserDataPath", L"account is not a single folder name, account=%s",
              account.c_str());
        return L"";
    }
    std::wstring root = GetDataRootPath();
    if (root.empty()) {
        SKLOG(L"CConfigData::GetUserDataPath", L"%s", L"数据目录为空");
        return L"";
    }
    std::wstring path = root + account + FileSys::kSeparator;
    if (!FileSys::IsPathFind(path)) CreatePath(path);
    return path;
}

std::wstring CConfigData::GetSpecifiedPath(const std::wstring& account, int32_t id,
                                           const std::wstring& subFolder) {
    // A fresh record, so each call through this overload checks every level again.
    CheckedFolders checked;
    return GetSpecifiedPath(account, id, subFolder, checked);
}

// Walks down from the user's folder through subFolder, month and id, checking or making one level
// at a time: id 42 with "form/" ends in form/<month>/42/. The walk stops with an empty result at
// the first level that is a link or cannot be made.
std::wstring CConfigData::GetSpecifiedPath(const std::wstring& account, int32_t id, const std::wstring& subFolder,
                                           CheckedFolders& checked) {
    // Kept from the first call and not compared with the account afterwards, so one CheckedFolders
    // record must serve one account only.
    if (checked.user.empty()) checked.user = GetUserDataPath(account);
    std::wstring path = checked.user;
    if (path.empty()) {
        SKLOG(L"CConfigData::GetSpecifiedPath", L"%s", L"用户数据目录不存在");
        return L"";
    }
    const std::wstring levels[] = {FileSys::WithSeparator(FileSys::PlatformPath(subFolder)),
                                   GetMonthText() + FileSys::kSeparator,
                                   Text::Format(L"%ld", id) + FileSys::kSeparator};
    for (const std::wstring& level : levels) {
        path += level;
        // A level passed once is not looked at again through the same record. This saves file
        // system calls over many files, but a later change on disk goes unseen, so the record
        // should not outlive its batch.
        if (checked.levels.count(path)) continue;
        bool made = false;
        if (FileSys::CreateDir(path, &made) && made) {  // a new level: no link, and nothing in it yet
            checked.levels.insert(path);
            // Folders created through this record are noted in both sets; folders found on disk go
            // into levels alone.
            checked.made.insert(path);
            continue;
        }
        // Must come before CreatePath, which accepts whatever already exists under the path and
        // would let a link through.
        if (FileSys::IsLink(path)) {
            SKLOG(L"CConfigData::GetSpecifiedPath", L"refused: the folder is a link, path=%s", path.c_str());
            return L"";
        }
        if (!CreatePath(path)) {  // there already, or made
            SKLOG(L"CConfigData::GetSpecifiedPath", L"创建目录失败,path=%s", path.c_str());
            return L"";
        }
        checked.levels.insert(path);
    }
    return path;
}

// The search starts below the user's own folder, so a link higher up, such as a data root that is
// itself linked, is not a reason to refuse. Asking may create the user's folder, because
// GetUserDataPath does.
bool CConfigData::IsConfined(const std::wstring& account, const std::wstring& path) {
    const std::wstring root = GetUserDataPath(account);
    const std::wstring link = root.empty() ? std::wstring() : FileSys::FirstLinkBelow(root, path);
    if (link.empty()) return true;
    SKLOG(L"CConfigData::IsConfined", L"refused: a folder below the user's folder is a link, link=%s,path=%s",
          link.c_str(), path.c_str());
    return false;
}

// Not a plain lookup: the folders are made on the way, and since the current month is part of the
// path, the same id gives a different folder after the month turns.
std::wstring CConfigData::GetDownloadPath(const std::wstring& account, int32_t id) {
    return GetSpecifiedPath(account, id, L"download/");
}

std::wstring CConfigData::GetFormPath(const std::wstring& account, int32_t id) {
    return GetSpecifiedPath(account, id, L"form/");
}

// For callers that place several files: passing the same record each time skips the levels already
// checked.
std::wstring CConfigData::GetFormPath(const std::wstring& account, int32_t id, CheckedFolders& checked) {
    return GetSpecifiedPath(account, id, L"form/", checked);
}

std::wstring CConfigData::GetMonthText() {
    std::tm now{};
    if (!Clock::LocalNow(now)) return L"";
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 give "202403". The zero padding
    // keeps the folder names in time order when sorted.
    return Text::Format(L"%04d%02d", static_cast<int32_t>(now.tm_year + 1900),
                        static_cast<int32_t>(now.tm_mon + 1));
}

// Touches the disk through GetDBName, which may make folders and copy the template. dbPath is
// empty when the account cannot be used, so callers must check it. Sessions from one CConfigData
// share its connection pool.
UserSession CConfigData::MakeSession(const UserInfo& user, const std::wstring& productCode) {
    UserSession session;
    session.user = user;
    session.productCode = productCode;
    session.dbPath = GetDBName(user.account);
    session.connections = m_connections;
    return session;
}

std::wstring CConfigData::GetDBName(const std::wstring& account) {
    if (!Text::IsValidWide(account)) {
        SKLOG(L"CConfigData::GetDBName", L"%s", L"account is not valid UTF-16");
        return L"";
    }
    std::wstring folder = GetUserDataPath(account);
    if (folder.empty()) return L"";
    std::wstring target = folder + L"content.db";
    if (FileSys::IsPathFind(target)) return target;
    // Checked again and copied under one lock: a second caller must not copy the
    // template over a database the first caller has already begun to use.
    std::lock_guard<std::mutex> guard(m_dbMutex);
    if (FileSys::IsPathFind(target)) return target;
    std::wstring source = GetTemplateDBPath();
    if (FileSys::IsPathFind(source)) {
        bool copied = FileSys::CopyFileTo(source, target);
        // Taken right after the copy, because the log line below comes before LogSystemError.
        int error = errno;
        SKLOG(L"CConfigData::GetDBName",
              copied ? L"拷贝成功，源文件=%s 目的文件=%s" : L"拷贝失败，源文件=%s 目的文件=%s",
              source.c_str(), target.c_str());
        if (!copied) LogSystemError(L"CConfigData::GetDBName", error);
    }
    // The path is returned even when there was no template or the copy failed; only the log tells
    // the difference.
    return target;
}

// The read-only counterpart of GetDBName: it makes no folder, copies no template and logs nothing.
// It composes the path itself, so it must follow any change to the layout in GetDataRootPath and
// GetUserDataPath.
std::wstring CConfigData::FindDBName(const std::wstring& account) {
    if (account.empty() || !Text::IsValidWide(account) || !IsUsableAccount(account)) return L"";
    std::wstring base = GetDataPath();
    if (base.empty() || !FileSys::IsDirectory(base))
        base = FileSys::GetSystemRoot() + FileSys::PlatformPath(L"quarvel/");
    std::wstring path = base + FileSys::PlatformPath(L"Postroom/data/" + account + L"/content.db");
    return FileSys::IsPathFind(path) ? path : L"";
}

std::wstring CConfigData::GetTemplateDBPath() {
    return GetModulePath() + FileSys::PlatformPath(L"data/content.db");
}

void CConfigData::SetServerTime(const std::wstring& time) {
    std::lock_guard<std::mutex> guard(m_valueMutex);
    m_serverTime = time;
}

std::wstring CConfigData::GetServerTime() {
    std::lock_guard<std::mutex> guard(m_valueMutex);
    return m_serverTime;
}

// ---------------------------------------------------------------- path helpers

std::wstring CConfigData::GetFileName(const std::wstring& path) {
    // The path must exist on disk; for a bare name or a URL use GetNameExt.
    if (path.empty() || !FileSys::IsPathFind(path)) return L"";
    auto slash = FileSys::LastSeparator(path);
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Keeps the last separator: "/d/a.txt" gives "/d/". An existing path without any separator comes
// back unchanged.
std::wstring CConfigData::GetFileFolder(const std::wstring& path) {
    if (path.empty() || !FileSys::IsPathFind(path)) return L"";
    auto slash = FileSys::LastSeparator(path);
    return slash == std::wstring::npos ? path : path.substr(0, slash + 1);
}

// Takes only the last extension, so "a.tar.gz" gives "gz". A name without a dot gives an empty
// text, unlike in GetNameExt.
std::wstring CConfigData::GetFileExt(const std::wstring& path) {
    std::wstring name = GetFileName(path);
    auto dot = name.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1);
}

std::wstring CConfigData::GetNameExt(const std::wstring& path) {
    // Names and URLs may come from outside, so both separators count.
    auto slash = path.find_last_of(L"/\\");
    std::wstring rest = slash == std::wstring::npos ? path : path.substr(slash + 1);
    auto dot = rest.rfind(L'.');
    // Without a dot the whole last part is returned: "a/readme" gives "readme", while "a/b.pdf"
    // gives "pdf".
    return dot == std::wstring::npos ? rest : rest.substr(dot + 1);
}

// ---------------------------------------------------------------- module files

std::wstring CConfigData::GetModulePath() {
    return FileSys::WithSeparator(FileSys::GetDllPath(kModuleFileName));
}

std::wstring CConfigData::GetChannelFilePath(const std::wstring& name) {
    return GetModulePath() + FileSys::PlatformPath(L"channel/") + name;
}

// The second place for a channel file, used by MarkAbnormalFormData when the module folder cannot
// be written.
std::wstring CConfigData::GetChannelFileFallbackPath(const std::wstring& name) {
    return GetCommonPath() + FileSys::PlatformPath(L"channel/") + name;
}

std::wstring CConfigData::GetConfigFilePath(const std::wstring& name) {
    return GetModulePath() + FileSys::PlatformPath(L"config/") + name;
}

// ---------------------------------------------------------------- channel.xml

std::wstring CConfigData::CachedOrEmpty(const std::wstring& member) {
    // The member is passed by reference and copied under the lock, since FillOnce may be assigning
    // it on another thread.
    std::lock_guard<std::mutex> guard(m_cacheMutex);
    return member;
}

// The first non-empty value wins. Threads that worked out a value at the same time therefore agree
// once they read the member again.
void CConfigData::FillOnce(std::wstring& member, const std::wstring& value) {
    std::lock_guard<std::mutex> guard(m_cacheMutex);
    if (member.empty()) member = value;
}

std::wstring CConfigData::GetServerAddr(const Generic::CXml& document, const std::wstring& xpath) {
    if (xpath.empty()) return L"";
    Generic::CXmlNode node = document.SelectSingleNode(xpath);
    return node.IsNull() ? std::wstring() : node.GetAttribute(L"addr", L"");
}

// FillOnce does not replace a stored address, so the first one found stays in use even when a
// later version of channel.xml names another. The timeout and the notice id, by contrast, follow
// the current version.
std::wstring CConfigData::ServerFromCache(std::wstring& member, const Generic::CXml& document,
                                          const wchar_t* xpath) {
    std::wstring cached = CachedOrEmpty(member);
    if (!cached.empty()) return cached;
    std::wstring value = GetServerAddr(document, xpath);
    if (value.empty()) return value;  // an empty address is read again next time
    FillOnce(member, value);
    // Read back instead of returning value, because another thread may have stored its address
    // first.
    return CachedOrEmpty(member);
}

// The result can be null, or a record with exists == false. Callers that need the document test
// both through Readable.
std::shared_ptr<const ChannelFile> CConfigData::Channel() {
    return m_channelFile->Get([this] { return GetChannelFilePath(L"channel.xml"); });
}

std::wstring CConfigData::GetChannelServer(int32_t origin) {
    std::shared_ptr<const ChannelFile> file = Channel();
    if (!Readable(file)) return L"";
    const Generic::CXml& document = file->document;
    switch (origin) {
        case 0:
            return ServerFromCache(m_taxBureauChannelServer, document, L"/root/taxBureau/channelServer");
        case 1:
            return ServerFromCache(m_kestrelChannelServer, document, L"/root/kestrel/channelServer");
        case 4:
            return ServerFromCache(m_localTaxBureauChannelServer, document,
                                   L"/root/localTaxBureau/channelServer");
        // Other origins have no channel server, although GetFileServer does give them an address.
        default:
            return L"";
    }
}

std::wstring CConfigData::GetFileServer(int32_t origin) {
    std::shared_ptr<const ChannelFile> file = Channel();
    if (!Readable(file)) return L"";
    const Generic::CXml& document = file->document;
    switch (origin) {
        case 0:
            return ServerFromCache(m_taxBureauFileServer, document, L"/root/taxBureau/fileServer");
        case 1:
            return ServerFromCache(m_kestrelFileServer, document, L"/root/kestrel/fileServer");
        // Every origin other than 0 and 1 lands here, not just 4: origin 7 has no channel server
        // but gets this file server.
        default:
            return ServerFromCache(m_localTaxBureauFileServer, document, L"/root/localTaxBureau/fileServer");
    }
}

std::wstring CConfigData::ChannelScalar(std::wstring& member, const wchar_t* xpath) {
    // The cache is asked before the file, so a value read once is still served when channel.xml
    // can no longer be read. The server lookups do it the other way round and give an empty text
    // then.
    std::wstring cached = CachedOrEmpty(member);
    if (!cached.empty()) return cached;
    std::shared_ptr<const ChannelFile> file = Channel();
    if (!Readable(file)) return L"";
    Generic::CXmlNode node = file->document.SelectSingleNode(xpath);
    // An element with an empty value leaves the member empty, so the next call looks it up again.
    if (!node.IsNull()) FillOnce(member, node.GetValue(L""));
    return CachedOrEmpty(member);
}

std::wstring CConfigData::GetChannelId() { return ChannelScalar(m_channelId, L"//ChannelId"); }

std::wstring CConfigData::GetAccessType() { return ChannelScalar(m_accessType, L"//AccessType"); }

// Reads the given file afresh; channel.xml itself goes through GetTimeOut.
int32_t CConfigData::GetIntValue(const std::wstring& filePath) {
    if (!FileSys::IsPathFind(filePath)) {
        SKLOG(L"CConfigData::GetIntValue", L"%s", L"文件不存在或xpath路径为空");
        return kDefaultTimeOut;
    }
    Generic::CXml document;
    if (!document.Open(filePath)) return kDefaultTimeOut;
    Generic::CXmlNode node = document.SelectSingleNode(L"//timeout");
    return node.IsNull() ? kDefaultTimeOut : node.GetValue(kDefaultTimeOut);
}

int32_t CConfigData::GetTimeOut() {
    std::shared_ptr<const ChannelFile> file = Channel();
    // Missing and unparsable files both end in the default, but only the missing one is logged
    // here. The line carries the name GetIntValue, which matters when tracing it from the log.
    if (file && !file->exists) {
        SKLOG(L"CConfigData::GetIntValue", L"%s", L"文件不存在或xpath路径为空");
        return kDefaultTimeOut;
    }
    return file ? file->timeOut : kDefaultTimeOut;
}

// Reads the given file afresh; channel.xml itself goes through GetNoticeAppId.
std::wstring CConfigData::GetStringValue(const std::wstring& filePath) {
    if (!FileSys::IsPathFind(filePath)) {
        SKLOG(L"CConfigData::GetStringValue", L"%s", L"文件不存在或xpath路径为空");
        return L"";
    }
    Generic::CXml document;
    if (!document.Open(filePath)) return L"";
    Generic::CXmlNode node = document.SelectSingleNode(L"//NoticeAppID");
    return node.IsNull() ? std::wstring() : node.GetValue(L"");
}

std::wstring CConfigData::GetNoticeAppId() {
    std::shared_ptr<const ChannelFile> file = Channel();
    if (file && !file->exists) {
        SKLOG(L"CConfigData::GetStringValue", L"%s", L"文件不存在或xpath路径为空");
        return L"";
    }
    return file ? file->noticeAppId : std::wstring();
}

int32_t CConfigData::GetTimerInterval(const std::wstring& name) {
    if (name.empty()) return 0;
    std::shared_ptr<const ChannelFile> file = Channel();
    if (!Readable(file)) return 0;
    // The name becomes part of the XPath as it stands, so it must be a plain element name. The
    // first match anywhere in the document is used, and 0 stands for no interval found.
    Generic::CXmlNode node = file->document.SelectSingleNode(L"//" + name);
    return node.IsNull() ? 0 : node.GetValue(static_cast<int32_t>(0));
}

// ---------------------------------------------------------------- catalogs

std::wstring CConfigData::CatalogValue(CWatchedFile<CatalogRows>& catalog, const wchar_t* name,
                                       const std::wstring& id) {
    if (id.empty()) return L"";
    // Holding the shared pointer keeps this version's map alive during the lookup, even if another
    // thread loads a newer one.
    std::shared_ptr<const CatalogRows> rows = catalog.Get([&] { return GetChannelFilePath(name); });
    if (!rows) return L"";
    auto found = rows->find(id);
    return found == rows->end() ? std::wstring() : found->second;
}

// The text has been through BoundStatement, so "%s" and the like are already "?": callers bind
// their values and must not format the text. An empty result does not tell an unknown id from an
// unreadable catalog.
std::wstring CConfigData::GetSQL(const std::wstring& id) {
    return CatalogValue(*m_sqlCatalog, L"ChannelSQL.xml", id);
}

// The value is given as the file has it, without the placeholder rewriting that statements get.
std::wstring CConfigData::GetWebApi(const std::wstring& id) {
    return CatalogValue(*m_apiCatalog, L"WebAPI.xml", id);
}

// ---------------------------------------------------------------- proxy

namespace {

// The proxy type for a ProxyMode value; empty for a value with no type.
std::wstring ProxyTypeOf(int32_t proxyMode) {
    // Modes 0 and 3 share one type. A value such as 7 yields an empty type, which GetNetProxy
    // turns into mode 0.
    switch (proxyMode) {
        case 0:
        case 3:
            return L"http";
        case 1:
            return L"socks4";
        case 2:
            return L"socks5";
        default:
            return L"";
    }
}

// The clear password, or false (nothing logged here holds the secret).
bool DecodeProxyPassword(const std::wstring& encoded, const std::wstring& moduleFolder,
                         std::wstring& password) {
    std::string key;
    std::wstring problem;
    // Key, decoding and character set can each fail separately, and each failure has its own log
    // line, so the log shows which step to look at.
    if (!LoadProxyKey(moduleFolder, key, problem)) {
        SKLOG(L"CConfigData::GetNetProxy", L"proxy password not decoded: %s", problem.c_str());
        return false;
    }
    std::string clear;
    if (!AesDecode(Text::ToUtf8(encoded), clear, key)) {
        SKLOG(L"CConfigData::GetNetProxy", L"%s", L"proxy password does not decode with the configured key");
        return false;
    }
    // A proxy.ini an earlier writer made holds the password in the ANSI code page.
    if (!Text::Utf8ToWide(clear, password) && !Sys::AnsiToWide(clear, password)) {
        SKLOG(L"CConfigData::GetNetProxy", L"%s",
              L"decoded proxy password is neither UTF-8 nor text of the ANSI code page");
        return false;
    }
    return true;
}

}  // namespace

// Fills the caller's record in place. When there is no proxy.ini to go by, the record is left
// exactly as it came, so the caller's own starting values stand.
void CConfigData::GetNetProxy(NetProxyInfo& info) {
    std::shared_ptr<const ProxyFile> file =
        m_proxyFile->Get([this] { return GetCommonPath() + L"proxy.ini"; });
    if (!file || !file->exists) return;  // the missing file was logged when it was found missing
    if (!file->enable) {
        // Only the mode is reset; the other fields may still hold old values and mean nothing
        // while the mode is 0.
        info.mode = 0;
        return;
    }
    info.mode = 2;
    // An out-of-range mode clears the type even in a reused record, so it always means no proxy.
    info.type = ProxyTypeOf(file->proxyMode);
    if (info.type.IsEmpty()) {
        info.mode = 0;
        return;
    }
    info.server = file->server;
    info.port = file->port;
    if (!file->author) {
        // A reused record may carry credentials from an earlier call, and a proxy without
        // authentication must not receive them.
        info.user.Empty();
        info.password.Empty();
        return;
    }
    info.user = file->user;
    std::wstring password;
    if (file->encodedPassword.size() > 1 &&
        DecodeProxyPassword(file->encodedPassword, GetModulePath(), password))
        info.password = password;
}

// The host's settings are kept apart from proxy.ini: GetNetProxy does not consult them, and
// GetHostNetProxy does not read the file. The lock covers all the fields, so a reader never gets
// the server of one call with the port of another.
void CConfigData::SetNetProxy(const NetProxyInfo& info) {
    std::lock_guard<std::mutex> guard(m_valueMutex);
    m_netProxy.mode = info.mode;
    m_netProxy.server = info.server;
    m_netProxy.password = info.password;
    m_netProxy.port = info.port;
    m_netProxy.type = info.type;
    m_netProxy.user = info.user;
}

NetProxyInfo CConfigData::GetHostNetProxy() {
    std::lock_guard<std::mutex> guard(m_valueMutex);
    return m_netProxy;
}

// ---------------------------------------------------------------- option files

bool CConfigData::GetNeedUpdateRecentForm() { return Larkspur()->form.needUpdateRecentForm; }

std::wstring CConfigData::GetFormName() { return Larkspur()->form.formName; }

std::wstring CConfigData::GetSoftCode() { return Larkspur()->softCode; }

Zip::Limits CConfigData::GetUnzipLimits() { return Larkspur()->form.unzipLimits; }

// Returns the whole group from one version of the file. Calling the single getters one after
// another could mix values from before and after an edit.
FormOptions CConfigData::GetFormOptions() { return Larkspur()->form; }

void CConfigData::GetReceiptRetryMs(int32_t& firstMs, int32_t& maxMs) {
    // Held in a local so that both numbers come from the same version. A 0 is passed on as "not
    // set", and the caller has to supply its own value.
    std::shared_ptr<const LarkspurOptions> options = Larkspur();
    firstMs = options->receiptFirstRetryMs;
    maxMs = options->receiptMaxRetryMs;
}

std::shared_ptr<const LarkspurOptions> CConfigData::Larkspur() {
    std::shared_ptr<const LarkspurOptions> options =
        m_larkspur->Get([this] { return GetChannelFilePath(L"Larkspur.ini"); });
    static const LarkspurOptions defaults;
    // The pointer refers to the static record without owning it, so releasing it deletes nothing.
    // The result is never null, which is why the getters use it unchecked.
    return options ? options : std::shared_ptr<const LarkspurOptions>(std::shared_ptr<void>(), &defaults);
}

int64_t CConfigData::GetMaxTextReplyBytes() { return Larkspur()->maxTextReplyBytes; }

// Between 1,000 and 86,400,000, given the positive check and the cap in ReadLarkspurOptions.
int32_t CConfigData::GetTextTransferAllowanceMs() { return Larkspur()->textTransferAllowanceMs; }

int32_t CConfigData::GetMinDownloadRate() { return Larkspur()->minDownloadRate; }

bool CConfigData::IsSoftCodeProduct(const std::wstring& productCode) {
    std::wstring code = GetSoftCode();
    // Needed because find with an empty text returns 0, which would make every product match.
    if (code.empty()) return false;
    // A match anywhere in the product code counts: "AB" matches "XABY".
    return productCode.find(code) != std::wstring::npos;
}

void CConfigData::MarkAbnormalFormData(int32_t activityId, int32_t fileId) {
    std::lock_guard<std::mutex> guard(m_abnormalMutex);  // two writers must not drop each other's entry
    // The activity names the section and the file names the key, so activity 12 and file 34 are
    // stored as 34=1 under [12].
    const std::wstring section = Text::Format(L"%d", activityId), key = Text::Format(L"%d", fileId);
    const wchar_t* const name = L"AbnormalFormData.ini";
    CIniFile ini;
    ini.SetFilePath(GetChannelFilePath(name));
    if (ini.SetValue(section.c_str(), key.c_str(), static_cast<int32_t>(1))) return;
    // The module folder did not take it: keep the entry rather than lose it.
    const std::wstring fallback = GetChannelFileFallbackPath(name);
    // Told once per object, not once per entry; the flag is guarded by m_abnormalMutex, which is
    // held for the whole method.
    if (!m_abnormalFallbackTold) {
        m_abnormalFallbackTold = true;
        SKLOG(L"CConfigData::MarkAbnormalFormData", L"the module folder is not writable, %s is kept at %s", name,
              fallback.c_str());
    }
    // Listed from parent to child, since each folder needs the one above it to exist first.
    for (const std::wstring& level : {FileSys::GetSystemRoot() + FileSys::PlatformPath(L"quarvel/"), GetCommonPath(),
                                      GetCommonPath() + FileSys::PlatformPath(L"channel/")})
        if (!FileSys::IsPathFind(level)) CreatePath(level);
    ini.SetFilePath(fallback);
    ini.SetValue(section.c_str(), key.c_str(), static_cast<int32_t>(1));
}

std::wstring CConfigData::GetNotifyBizTypes() {
    std::wstring cached = CachedOrEmpty(m_notifyBizTypes);
    if (!cached.empty()) return cached;
    std::wstring path = GetConfigFilePath(L"BusinessType.xml");
    if (!FileSys::IsPathFind(path)) {
        SKLOG(L"CConfigData::GetNotifyBizTypes", L"%s", L"业务类型配置文件不存在");
        return L"";
    }
    Generic::CXml document;
    if (!document.Open(path)) {
        SKLOG(L"CConfigData::GetNotifyBizTypes", L"打开业务类型 xml配置文件失败，文件名=%s", path.c_str());
        return L"";
    }
    // Built aside and published once, so no reader sees a half-built list.
    std::wstring list;
    // The matching rows are joined with commas in document order, so types A and B give "A,B".
    Generic::CXmlNodes rows = document.SelectNodes(Text::Format(L"//row[@ProcessType='%s']", L"10"));
    for (int i = 0; i < rows.GetCount(); ++i) {
        std::wstring type = rows.GetItem(i).GetAttribute(L"BusinessType", L"");
        // By position, so an empty first type still leaves its comma (",B").
        list += i == 0 ? type : L"," + type;
    }
    // An empty list is not cached, so the file is read again at the next call.
    if (list.empty()) return list;
    FillOnce(m_notifyBizTypes, list);
    return CachedOrEmpty(m_notifyBizTypes);
}

std::wstring CConfigData::GetFamilyCode1() { return kFamilyCode1; }

std::wstring CConfigData::GetFamilyCode2() { return kFamilyCode2; }

std::wstring CConfigData::GetFamilyCode3() { return kFamilyCode3; }

namespace {

// One line per limit, with what passed it; nothing of the archive was kept.
void LogRefusedArchive(const Zip::ExtractResult& result, const std::wstring& archivePath) {
    // Each format must keep exactly two %s, because the single log call below always passes the
    // path and the detail.
    const wchar_t* format = nullptr;
    switch (result.status) {
        case Zip::ExtractStatus::TooManyEntries:
            format = L"archive refused, too many entries: filename=%s%s";
            break;
        case Zip::ExtractStatus::TooLarge:
            format = L"archive refused, it unpacks to more than its limit: filename=%s%s";
            break;
        case Zip::ExtractStatus::RatioExceeded:
            format = L"archive refused, an entry expands beyond its limit: filename=%s%s";
            break;
        case Zip::ExtractStatus::NoSpace:
            format = L"archive refused, not enough free space: filename=%s%s";
            break;
        // UnZipFile has already dealt with Ok, NotArchive, OpenFailed and CountFailed, so they do
        // not reach this switch.
        default:
            format = L"archive not extracted, no extraction folder: filename=%s%s";
            break;
    }
    std::wstring detail = result.error.empty() ? std::wstring() : L" (" + result.error + L")";
    SKLOG(L"CConfigData::UnZipFile", format, archivePath.c_str(), detail.c_str());
}

}  // namespace

std::wstring CConfigData::UnZipFile(const std::wstring& archivePath, bool* whole) {
    return UnZipFile(archivePath, GetUnzipLimits(), Zip::Target::Shared, whole);
}

// Unpacks next to the archive and returns that folder even when extraction failed or was refused.
// Only the early exit gives an empty text, so a caller that needs to know whether everything
// arrived must pass whole.
std::wstring CConfigData::UnZipFile(const std::wstring& archivePath, const Zip::Limits& limits, Zip::Target target,
                                    bool* whole, const std::string& content) {
    // Set first, so the early return below also leaves a definite answer.
    if (whole) *whole = false;
    // With content supplied, the archive need not exist on disk; its path still decides the target
    // folder and appears in the log.
    if (archivePath.empty() || (content.empty() && !FileSys::IsPathFind(archivePath))) return L"";
    auto slash = FileSys::LastSeparator(archivePath);
    std::wstring folder =
        slash == std::wstring::npos ? FileSys::PlatformPath(L"./") : archivePath.substr(0, slash + 1);
    Zip::ExtractResult result = Zip::ExtractAll(archivePath, folder, limits, target, content);
    // A file that is no archive counts as whole, since there is nothing to unpack from it. An Ok
    // result does not when even one entry was refused or could not be written.
    if (whole)
        *whole = result.status == Zip::ExtractStatus::NotArchive ||
                 (result.status == Zip::ExtractStatus::Ok && result.refused.empty() && result.failed.empty());
    if (result.status == Zip::ExtractStatus::NotArchive || result.status == Zip::ExtractStatus::OpenFailed) {
        SKLOG(L"CConfigData::UnZipFile", L"打不开压缩文件 filename=%s", archivePath.c_str());
        if (result.status == Zip::ExtractStatus::OpenFailed)
            SKLOG(L"CConfigData::UnZipFile", L"damaged archive, libzip: %s", result.error.c_str());
        return folder;
    }
    if (result.status == Zip::ExtractStatus::CountFailed) {
        SKLOG(L"CConfigData::UnZipFile", L"GetZipItem失败 filename=%s", archivePath.c_str());
        return folder;
    }
    if (result.status != Zip::ExtractStatus::Ok) {
        LogRefusedArchive(result, archivePath);
        return folder;
    }
    // Here single entries were skipped and the rest extracted, unlike the refusals above, which
    // reject the archive as a whole.
    for (const std::wstring& name : result.refused)
        SKLOG(L"CConfigData::UnZipFile", L"entry not extracted, it would land outside the folder: %s",
              name.c_str());
    for (const std::wstring& name : result.failed)
        SKLOG(L"CConfigData::UnZipFile", L"entry could not be written: %s", name.c_str());
    return folder;
}
