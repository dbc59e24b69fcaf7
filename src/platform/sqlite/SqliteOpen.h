// Opening a database file by its wide path. On Windows SQLite opens the file
// itself through its long-path file layer with the "\\?\" form of the path,
// so a database at a path of any length opens.
#pragma once

#include <sqlite3.h>

#include <string>

// sqlite3_open_v2 with the path's platform form; the caller closes *db,
// which may be set even on failure.
int SqliteOpen(const std::wstring& path, sqlite3** db, int flags);
// Why the open failed: SQLite's message, with the cause when another program
// holds the file (SQLite itself says only that it cannot open it).
std::string SqliteOpenError(const std::wstring& path, sqlite3* db, int rc);
