// Read-only looks into a user's content.db that the host makes itself, beside
// the module: the support checks and the receipt outbox.
#pragma once

#include <string>

namespace host {

// "ok", or what SQLite found wrong (or why the file did not open).
std::string QuickCheck(const std::string& path);
// Receipts waiting in the outbox; -1 when the database cannot be read.
int WaitingReceipts(const std::string& path);

}  // namespace host
