#include "entry/CurrentUser.h"

#include "config/ConfigData.h"
#include "platform/os/FileSystem.h"
#include "shared/ShareInfo.h"

UserSession CCurrentUser::CurrentSession() {
    CShareInfo* share = CShareInfo::GetInstance();
    CConfigData* config = CConfigData::GetInstance();
    UserSession session;
    session.user = share->GetUserInfo();
    session.productCode = share->GetProductCode();
    const std::wstring folders = config->GetDataPath() + L"|" + FileSys::GetSystemRoot();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_made.dbPath.empty() && m_config == config && m_made.user.account == session.user.account &&
            m_folders == folders && FileSys::IsPathFind(m_made.dbPath)) {
            session.dbPath = m_made.dbPath;
            session.connections = m_made.connections;
        }
    }
    if (session.dbPath.empty()) {
        session = config->MakeSession(session.user, session.productCode);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_made = session;
        m_config = config;
        m_folders = folders;
    }
    session.requestToken = share->GetRequestToken();
    session.stop = m_stop;
    return session;
}

void CCurrentUser::RecordRequestToken(const std::wstring& token) {
    CShareInfo::GetInstance()->SetRequestToken(token);
}
