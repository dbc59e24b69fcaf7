// One transaction on an open database, rolled back by the destructor unless it
// was committed. The begin, commit and rollback texts are the caller's, so each
// operation keeps its own statements. Never throws from the destructor.
#pragma once

#include <string>

#include "platform/sqlite/CppSQLite3DBU.h"

class CDBTransaction {
public:
    // Raises the wrapper's error when the transaction cannot begin.
    CDBTransaction(CppSQLite3DBU& db, const wchar_t* begin, const wchar_t* commit, const wchar_t* rollback);
    CDBTransaction(const CDBTransaction&) = delete;
    CDBTransaction& operator=(const CDBTransaction&) = delete;
    ~CDBTransaction();

    void Commit();    // raises the wrapper's error; the transaction then rolls back
    void Rollback();  // explicit, ignoring errors
    bool IsOpen() const { return m_open; }

private:
    CppSQLite3DBU& m_db;
    std::wstring m_commit;
    std::wstring m_rollback;
    bool m_open;
};

// The transaction of a write that must see one state of the file from its
// first read on (the duplicate and read-state checks of an ingestion).
inline const wchar_t* kBeginImmediate = L"BEGIN IMMEDIATE TRANSACTION";
inline const wchar_t* kCommit = L"COMMIT TRANSACTION";
inline const wchar_t* kRollback = L"ROLLBACK TRANSACTION";
