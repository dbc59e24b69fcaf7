// The current user and the values a pull leaves for every other part.
// Safe between threads: every read hands out a copy taken under the lock, so
// each read sees one whole value.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "shared/Singleton.h"
#include "shared/UserInfo.h"

class CShareInfo : public Singleton<CShareInfo> {
public:
    void SetUserInfo(const std::wstring& account, const std::wstring& taxpayerNo, const std::wstring& groupId,
                     const std::wstring& personId, const std::wstring& position, const std::wstring& token,
                     const std::wstring& appKey);
    void SetPullInfo(const std::wstring& account, const std::wstring& taxpayerNo, const std::wstring& token,
                     const std::wstring& appKey, const std::wstring& areaCode, int32_t pullMode);

    UserInfo GetUserInfo() const;  // a copy of the whole record
    std::wstring GetAccount() const;
    std::wstring GetTaxpayerNo() const;  // the account when none was given
    std::wstring GetToken() const;
    std::wstring GetAppKey() const;
    std::wstring GetGroupId() const;
    std::wstring GetPersonId() const;
    std::wstring GetAreaCode() const;
    int32_t GetUserType() const;
    int32_t GetPullMode() const;

    void SetRequestToken(const std::wstring& token);
    std::wstring GetRequestToken() const;
    void SetProductCode(const std::wstring& code);
    std::wstring GetProductCode() const;
    // The first of the three family codes found inside the product code, or empty.
    std::wstring GetProductFamilyCode() const;

    // The token as module-owned text for the host; valid until the token is next set.
    const wchar_t* GetTokenText();

private:
    friend class Singleton<CShareInfo>;
    CShareInfo() = default;

    mutable std::mutex m_mutex;
    UserInfo m_user;
    std::wstring m_requestToken;
    std::wstring m_productCode;
    std::wstring m_tokenText;  // what GetTokenText last handed out
};
