/*
 * The constructor begins the transaction, and m_open then records whether a commit or rollback is
 * still owed.
 */
#include "store/DBTransaction.h"

CDBTransaction::CDBTransaction(CppSQLite3DBU& db, const wchar_t* begin, const wchar_t* commit,
                               const wchar_t* rollback)
    : m_db(db), m_commit(commit), m_rollback(rollback), m_open(false) {
    m_db.execDML(begin);
    m_open = true;
}

CDBTransaction::~CDBTransaction() { Rollback(); }

void CDBTransaction::Commit() {
    if (!m_open) return;
    // If this throws, m_open stays true and the destructor still rolls back.
    m_db.execDML(m_commit);
    m_open = false;
}

void CDBTransaction::Rollback() {
    if (!m_open) return;
    m_open = false;
    try {
        m_db.execDML(m_rollback);
    } catch (...) {
        // Closing the connection discards the transaction anyway.
    }
}
