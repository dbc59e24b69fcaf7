// The setting of every host-operation test: a temporary module folder whose
// channel.xml points the servers of each origin at one loopback server, each
// under a path prefix of its own; a fresh proxy with a current user set
// through the facade; that user's database seeded through the store with
// the user's session; and helpers to read rows and files back.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>

#include "ChannelServer.h"
#include "TestSupport.h"
#include "platform/sqlite/SqlArg.h"
#include "shared/UserSession.h"
#include "skiffline/IChannelProxy.h"

class HostOpsTest : public ::testing::Test {
protected:
    static constexpr const wchar_t* kAccount = L"acct-h";
    static constexpr const wchar_t* kTaxpayer = L"91330100HOST0001";
    static constexpr const wchar_t* kToken = L"tok-9c1e";
    static constexpr const char* kOk = "00000000";

    HostOpsTest();
    ~HostOpsTest() override;

    static std::string ChannelPrefix(int origin);  // "/tax", "/kestrel", "/local"
    static std::string FilePrefix(int origin);     // "/taxfiles", ...
    static std::string Api(const std::wstring& id);
    // A reply envelope with the head code and, when given, a body JSON text.
    static std::string Envelope(const std::string& code, const std::string& body = "",
                                const std::string& time = "2024-05-02 10:11:12");

    // Rewrites channel.xml and starts a fresh proxy with the current user set.
    void PointServersAt(const std::string& base);
    // A fresh proxy on which no current user was ever set.
    void StartWithoutUser();
    UserSession Session();
    // Stores the activity with its rules and download files; returns its record id.
    int32_t StoreActivity(const CActivity& activity, const std::wstring& taxpayerNo = kTaxpayer);
    // The path of a request to the origin's channel (or file) server for an API id.
    std::string ChannelPath(int origin, const std::wstring& id) const {
        return ChannelPrefix(origin) + Api(id);
    }
    std::string FilePath(int origin, const std::wstring& id) const { return FilePrefix(origin) + Api(id); }
    // The download (or form) folder of an activity record id for the clock's month, in the form the
    // module composes it (testing_support::Native).
    std::string DownloadFolder(int32_t id) const;
    std::string FormFolder(int32_t id) const;
    // An activity with one rule and `files` download files (ids 600.., names f<i>.pdf).
    static CActivity SampleActivity(int32_t activityId, int files = 2);

    // A common file (rule 100) of the record id at the server path, registered through the facade.
    CUploadFileInfo RegisteredCommonFile(int32_t msgId, const wchar_t* url);

    // The column "v" of the first row ("" when none).
    std::wstring Scalar(const std::wstring& sql, const SqlArgs& args = SqlArgs());

    std::string UserFolder() const;  // the user's data folder in the module's form, separator-ended
    // Every regular file and link under the system root, the log folder left out.
    std::set<std::string> FilesUnderRoot() const;

    static constexpr std::time_t kNow = 1714614000;  // early on 2024-05-02 UTC; the clock is fixed there

    testing_support::ModuleFixture module;
    ChannelServer server;
    IChannelProxy* proxy = nullptr;
};
