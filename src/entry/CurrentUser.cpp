/*
 * Assembles a session on each call from the shared user info and product code, then adds the
 * request token and the stop flag it was constructed with.
 */
#include "entry/CurrentUser.h"

#include "config/ConfigData.h"
#include "shared/ShareInfo.h"

UserSession CCurrentUser::CurrentSession() {
    CShareInfo* share = CShareInfo::GetInstance();
    UserSession session =
        CConfigData::GetInstance()->MakeSession(share->GetUserInfo(), share->GetProductCode());
    session.requestToken = share->GetRequestToken();
    session.stop = m_stop;
    return session;
}

void CCurrentUser::RecordRequestToken(const std::wstring& token) {
    CShareInfo::GetInstance()->SetRequestToken(token);
}
