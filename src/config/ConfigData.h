// The configuration and path service: where the user's data lives, which file
// is the user's database, what the deployment files beside the module say
// (channel.xml, the two catalogs, option files), the proxy settings of the
// machine, and the unpacking of downloaded archives.
//
// One process-wide object (Singleton<CConfigData>), deleted by the proxy.
// Every operation may be called from any thread: the data path and the server
// time are read and written as whole values under a lock, each cache is filled
// once, and channel.xml, the catalogs and proxy.ini are parsed only when they
// changed, looked at no more than once per check interval (WatchedFile.h).
// Paths use the platform separator (FileSys::kSeparator: "\" on Windows) and
// folder results end in it; on Windows a path from outside may use "/" too,
// and every split accepts both. No operation throws; failures
// are empty results (false, or the stated default) and a log line.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "platform/base/Xml.h"
#include "platform/zip/Zip.h"
#include "shared/Singleton.h"
#include "shared/UserSession.h"
#include "skiffline/NetProxyInfo.h"

class CppSQLite3Pool;
template <typename T>
class CWatchedFile;
struct ChannelFile;
struct ProxyFile;
struct LarkspurOptions;
using CatalogRows = std::unordered_map<std::wstring, std::wstring>;

// The Larkspur.ini options the form templates of a list use, from one version of the file.
struct FormOptions {
    std::wstring formName;              // Form/FormName
    bool needUpdateRecentForm = false;  // Form/NeedUpdateRecentForm
    Zip::Limits unzipLimits;            // Unzip/...
};

// Folders of one account found and checked by earlier path lookups.
struct CheckedFolders {
    std::wstring user;             // the user's folder, empty until found
    std::set<std::wstring> levels;  // made, and no link
    std::set<std::wstring> made;    // of levels, those made here: they hold only what the caller put there
};

class CConfigData : public Singleton<CConfigData> {
public:
    ~CConfigData() override;

    // --- Data folders and the database file ---
    // Makes one folder level (0700); true when it exists afterwards.
    bool CreatePath(const std::wstring& path);
    // System root + "quarvel/common/" (with the platform separator, as every folder here); not created.
    std::wstring GetCommonPath();
    // Data root + "Postroom/data/", creating the missing levels.
    std::wstring GetDataRootPath();
    // The host's data root override; empty clears it. Stored in the platform's form, ending in the separator.
    void SetDataPath(const std::wstring& path);
    std::wstring GetDataPath();
    // Data folder + account + separator; empty for an empty (or unusable) account.
    std::wstring GetUserDataPath(const std::wstring& account);
    // User folder + subFolder + "%Y%m/" + id + "/", every level created; empty on
    // failure, and when a level is a link. A subFolder given with "/" comes
    // out in the platform's form.
    std::wstring GetSpecifiedPath(const std::wstring& account, int32_t id, const std::wstring& subFolder);
    // The same for calls of one account that share checked: the user's folder
    // is found once, and a level made and seen to be no link by an earlier
    // call is not looked at again.
    std::wstring GetSpecifiedPath(const std::wstring& account, int32_t id, const std::wstring& subFolder,
                                  CheckedFolders& checked);
    std::wstring GetDownloadPath(const std::wstring& account, int32_t id);  // subfolder "download/"
    std::wstring GetFormPath(const std::wstring& account, int32_t id);      // subfolder "form/"
    std::wstring GetFormPath(const std::wstring& account, int32_t id, CheckedFolders& checked);
    std::wstring GetMonthText();                                            // current local month as "%Y%m"
    // False, with a line naming it, when a folder or file from just below the
    // user's folder down to path is a symbolic link (a junction on Windows):
    // the module never writes through one. A path outside the user's folder is
    // not judged here.
    bool IsConfined(const std::wstring& account, const std::wstring& path);
    // User folder + "content.db", copied from the module's template when missing.
    // The path is returned even when no template exists; the opener finds out.
    std::wstring GetDBName(const std::wstring& account);
    // The same path when that file exists, else empty; creates nothing.
    std::wstring FindDBName(const std::wstring& account);
    // A session for the user: the record, the product code, the database
    // path of GetDBName (so the template is copied in when the file is missing)
    // and the kept connections, closed when this object is deleted.
    UserSession MakeSession(const UserInfo& user, const std::wstring& productCode);
    // The module's template of a user database: module folder + "data/content.db".
    std::wstring GetTemplateDBPath();
    // The "time" of the head of the last activity-list reply; empty before the first.
    void SetServerTime(const std::wstring& time);
    std::wstring GetServerTime();

    // Path helpers on host-supplied paths; the first three give empty unless the path exists.
    std::wstring GetFileName(const std::wstring& path);    // after the last separator
    std::wstring GetFileFolder(const std::wstring& path);  // up to and including the last separator
    std::wstring GetFileExt(const std::wstring& path);     // after the last "." of the name
    // Extension of a file name or URL (the name itself when it has no "."); no file test.
    std::wstring GetNameExt(const std::wstring& path);

    // --- Module folder files ---
    std::wstring GetModulePath();                               // the module folder, ending in the separator
    std::wstring GetChannelFilePath(const std::wstring& name);  // module folder + "channel/" + name
    std::wstring GetConfigFilePath(const std::wstring& name);   // module folder + "config/" + name
    // Where a file the module writes beside itself (channel/AbnormalFormData.ini)
    // goes when the module folder cannot take it, as an installed module's
    // cannot: common folder + "channel/" + name. Not created here.
    std::wstring GetChannelFileFallbackPath(const std::wstring& name);

    // --- channel.xml ---
    // Origin 0 tax bureau, 1 kestrel, 4 local tax bureau; other origins have no channel server.
    std::wstring GetChannelServer(int32_t origin);
    // Other origins get the local tax bureau's file server.
    std::wstring GetFileServer(int32_t origin);
    std::wstring GetChannelId();
    std::wstring GetAccessType();
    // The //timeout of the given file in milliseconds, 10000 by default.
    int32_t GetIntValue(const std::wstring& filePath);
    int32_t GetTimeOut();
    // The //NoticeAppID text of the given file, empty by default.
    std::wstring GetStringValue(const std::wstring& filePath);
    std::wstring GetNoticeAppId();
    // The integer text of "//" + name in channel.xml, 0 by default.
    int32_t GetTimerInterval(const std::wstring& name);
    // The "addr" attribute of the node at xpath, empty when absent.
    static std::wstring GetServerAddr(const Generic::CXml& document, const std::wstring& xpath);

    // --- Catalogs: the value of the first row with this id, empty when absent ---
    std::wstring GetSQL(const std::wstring& id);
    std::wstring GetWebApi(const std::wstring& id);

    // --- Proxy settings ---
    // Fills the caller's record from proxy.ini in the common folder; the
    // password is decoded with the deployment's proxy key and never logged.
    void GetNetProxy(NetProxyInfo& info);
    // The record the host hands over; kept, but no request uses it.
    void SetNetProxy(const NetProxyInfo& info);
    NetProxyInfo GetHostNetProxy();

    // --- Option files ---
    bool GetNeedUpdateRecentForm();  // Larkspur.ini Form/NeedUpdateRecentForm
    std::wstring GetFormName();      // Larkspur.ini Form/FormName
    std::wstring GetSoftCode();      // Larkspur.ini Filter/SoftCode
    // Larkspur.ini Unzip/MaxEntries, MaxTotalMB, MaxRatio; defaults no real form reaches.
    Zip::Limits GetUnzipLimits();
    // Form/FormName, Form/NeedUpdateRecentForm and the Unzip limits from one version of the file.
    FormOptions GetFormOptions();
    // Larkspur.ini Receipt/FirstRetryMs and MaxRetryMs; 0 where not set to a positive number.
    void GetReceiptRetryMs(int32_t& firstMs, int32_t& maxMs);
    // Larkspur.ini Web/MaxTextReplyMB: the largest text reply read, in bytes.
    int64_t GetMaxTextReplyBytes();
    // Larkspur.ini Web/TextTransferSeconds: what a text request may take beyond the time-out, in ms.
    int32_t GetTextTransferAllowanceMs();
    // Larkspur.ini Web/MinDownloadRate: bytes per second a download must keep up over the time-out.
    int32_t GetMinDownloadRate();
    // True when SoftCode is set and occurs in the product code.
    bool IsSoftCodeProduct(const std::wstring& productCode);
    // Records activityId/fileId = 1 in AbnormalFormData.ini.
    void MarkAbnormalFormData(int32_t activityId, int32_t fileId);
    // Comma list of the BusinessType of every ProcessType "10" row; cached once non-empty.
    std::wstring GetNotifyBizTypes();
    std::wstring GetFamilyCode1();
    std::wstring GetFamilyCode2();
    std::wstring GetFamilyCode3();
    // Unpacks the archive into its own folder and returns that folder (separator-ended);
    // empty when the archive does not exist. Entries that would land outside are skipped.
    // whole, when given, is false for an archive that could not be unpacked whole
    // (damaged, over a limit, an entry refused or not written); a file that is
    // no archive is whole as it is.
    std::wstring UnZipFile(const std::wstring& archivePath, bool* whole = nullptr);
    // The same under limits read before; a private folder (one the caller made
    // for the archive, holding it alone, and alone writes) takes the entries in place.
    // content: the archive's bytes, when the caller holds what it just wrote there.
    std::wstring UnZipFile(const std::wstring& archivePath, const Zip::Limits& limits, Zip::Target target,
                           bool* whole, const std::string& content = std::string());

private:
    friend class Singleton<CConfigData>;
    CConfigData();

    // A cached value filled once with non-empty text; empty reads go to the source again.
    std::wstring CachedOrEmpty(const std::wstring& member);
    void FillOnce(std::wstring& member, const std::wstring& value);
    std::wstring ServerFromCache(std::wstring& member, const Generic::CXml& document, const wchar_t* xpath);
    std::wstring ChannelScalar(std::wstring& member, const wchar_t* xpath);
    // The options of the current Larkspur.ini version (their defaults when it cannot be read).
    std::shared_ptr<const LarkspurOptions> Larkspur();
    // The current version of channel.xml; null when it does not parse.
    std::shared_ptr<const ChannelFile> Channel();
    std::wstring CatalogValue(CWatchedFile<CatalogRows>& catalog, const wchar_t* name,
                              const std::wstring& id);

    std::mutex m_cacheMutex;  // the eight channel.xml members and the business types
    std::wstring m_taxBureauChannelServer;
    std::wstring m_kestrelChannelServer;
    std::wstring m_localTaxBureauChannelServer;
    std::wstring m_taxBureauFileServer;
    std::wstring m_kestrelFileServer;
    std::wstring m_localTaxBureauFileServer;
    std::wstring m_accessType;
    std::wstring m_channelId;

    std::mutex m_valueMutex;  // the host's proxy record, the data path and the server time
    NetProxyInfo m_netProxy;
    std::wstring m_dataPath;
    std::wstring m_givenDataPath;  // the host's text m_dataPath was made from
    std::wstring m_serverTime;

    std::wstring m_notifyBizTypes;  // under m_cacheMutex

    std::mutex m_dbMutex;        // one template copy at a time, so no copy replaces a database in use
    std::mutex m_abnormalMutex;  // AbnormalFormData.ini is read, changed and rewritten
    bool m_abnormalFallbackTold = false;  // under m_abnormalMutex
    std::unique_ptr<CWatchedFile<ChannelFile>> m_channelFile;
    std::unique_ptr<CWatchedFile<CatalogRows>> m_sqlCatalog;
    std::unique_ptr<CWatchedFile<CatalogRows>> m_apiCatalog;
    std::unique_ptr<CWatchedFile<ProxyFile>> m_proxyFile;
    std::unique_ptr<CWatchedFile<LarkspurOptions>> m_larkspur;
    std::shared_ptr<CppSQLite3Pool> m_connections;
};
