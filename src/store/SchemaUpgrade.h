// Brings an open user database to the module's schema version. An older
// database (release 0.1.0 made version 1) takes every step it lacks in one
// transaction and then carries the new version, so a failure leaves it as it
// was; a database newer than the module is refused and left untouched, since
// this module cannot know what the newer one changed. A database without a
// version (0) was not made from our template and is left as it is. An older
// database the process may not write (a write-protected file) is opened for
// reading as it is, with one line per file: its writes then fail.
//
// Cheap when there is nothing to do (one read of the header's version), so
// every open of the store runs it. Two connections upgrading at once take
// turns at the write lock; the second finds the work done.
#pragma once

#include <string>

#include "platform/sqlite/CppSQLite3DBU.h"

// False, with a line under "CDBHelper::OpenDB" naming the file, when the
// database is newer than the module or its upgrade failed.
bool UpgradeSchema(const std::wstring& fileName, CppSQLite3DBU& db);
