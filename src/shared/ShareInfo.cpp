/*
 * Keeps one user record, a request token and a product code behind a single mutex. Two setters
 * fill different parts of the record, and the generated getters copy one value out under the lock.
 * Values read by separate getter calls may therefore straddle an update; GetUserInfo returns one
 * consistent record.
 */
#include "shared/ShareInfo.h"

#include "shared/UserSession.h"

void CShareInfo::SetUserInfo(const std::wstring& account, const std::wstring& taxpayerNo,
                             const std::wstring& groupId, const std::wstring& personId,
                             const std::wstring& position, const std::wstring& token,
                             const std::wstring& appKey) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_user.account = account;
    m_user.groupId = groupId;
    m_user.personId = personId;
    m_user.position = position;
    // Must follow the account assignment: an empty number makes this copy the account.
    m_user.SetTaxpayerNo(taxpayerNo);
    m_user.token = token;
    m_user.appKey = appKey;
    m_user.pullMode = 0;
}

// Leaves group, person and position as SetUserInfo last set them.
void CShareInfo::SetPullInfo(const std::wstring& account, const std::wstring& taxpayerNo,
                             const std::wstring& token, const std::wstring& appKey,
                             const std::wstring& areaCode, int32_t pullMode) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_user.account = account;
    m_user.SetTaxpayerNo(taxpayerNo);
    m_user.token = token;
    m_user.appKey = appKey;
    m_user.areaCode = areaCode;
    // Mode 3 is stored as 0; other values pass unchanged, so 2 stays 2.
    m_user.pullMode = pullMode == 3 ? 0 : pullMode;
}

UserInfo CShareInfo::GetUserInfo() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_user;
}

// decltype of an unparenthesised member is its declared type, so each getter returns by value; a
// reference would outlive the lock.
#define SHARE_GETTER(Name, expr)                    \
    auto CShareInfo::Name() const->decltype(expr) { \
        std::lock_guard<std::mutex> guard(m_mutex); \
        return expr;                                \
    }

SHARE_GETTER(GetAccount, m_user.account)
SHARE_GETTER(GetTaxpayerNo, m_user.taxpayerNo)
SHARE_GETTER(GetToken, m_user.token)
SHARE_GETTER(GetAppKey, m_user.appKey)
SHARE_GETTER(GetGroupId, m_user.groupId)
SHARE_GETTER(GetPersonId, m_user.personId)
SHARE_GETTER(GetAreaCode, m_user.areaCode)
SHARE_GETTER(GetUserType, m_user.userType)
SHARE_GETTER(GetPullMode, m_user.pullMode)
SHARE_GETTER(GetRequestToken, m_requestToken)
SHARE_GETTER(GetProductCode, m_productCode)
#undef SHARE_GETTER

void CShareInfo::SetRequestToken(const std::wstring& token) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_requestToken = token;
}

void CShareInfo::SetProductCode(const std::wstring& code) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_productCode = code;
}

// Takes no lock itself: GetProductCode locks, and this mutex is not recursive.
std::wstring CShareInfo::GetProductFamilyCode() const { return ProductFamilyCode(GetProductCode()); }

// The buffer changes here, not in the setters, and only when the token differs, so repeated calls
// return the same text.
const wchar_t* CShareInfo::GetTokenText() {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Kept apart from the record so a later read of the record cannot move it.
    if (m_tokenText != m_user.token) m_tokenText = m_user.token;
    return m_tokenText.c_str();
}
