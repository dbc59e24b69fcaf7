// Read-only looks into a user's content.db that the host makes itself, beside
// the module: the support checks and the receipt outbox.
#pragma once

#include <string>
#include <vector>

namespace host {

// Where the module keeps an account's database under the data root.
std::string UserDatabasePath(const std::string& account);

// Free bytes on the disk holding the path (or its nearest existing folder); -1 when unknown.
long long FreeBytes(const std::string& path);
// Below this a disk is full for the module: a cycle's database writes need more.
const long long kFullBelow = 16LL * 1024 * 1024;
// Below this downloads and templates soon fill it.
const long long kLowBelow = 256LL * 1024 * 1024;
std::string FreeSpaceText(long long bytes);  // "12 MB free"

// Files the module set a damaged database aside as ("content.db.corrupt-..."), oldest first.
std::vector<std::string> SetAsideCopies(const std::string& path);

// "ok", or every line SQLite found wrong (or why the file did not open).
std::string QuickCheck(const std::string& path);
// Receipts waiting in the outbox; -1 when the database cannot be read.
int WaitingReceipts(const std::string& path);
// The highest activity record id the database ever handed out (every stored
// activity takes a new one); -1 when there is none or it cannot be read.
long long LastActivityId(const std::string& path);

}  // namespace host
