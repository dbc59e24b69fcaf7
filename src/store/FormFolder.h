// Form folders that a new template is about to take. A folder already there
// may hold a user's filled form (record ids start again after a database is
// set aside or reset), so it is never deleted unless it carries the mark
// that the ingestion's staging gives what it places until its list is
// committed: only such a folder is a leftover of an ingestion that was killed.
// Any other is moved aside beside itself under a free name. Stateless; the
// caller serializes work on one folder.
#pragma once

#include <string>

namespace FormFolder {

// Marks a separator-ended folder whose content is complete; false when it cannot.
bool Mark(const std::wstring& folder);
// Clears the mark once the folder's list is committed.
void Unmark(const std::wstring& folder);
// Marked and untouched since.
bool IsMarked(const std::wstring& folder);

// Frees a separator-ended folder for a new template: an empty or marked
// folder is removed, any other is moved aside (one line under function names
// both); aside receives the new name. False when the folder is still there.
bool MakeWay(const std::wstring& folder, const wchar_t* function, std::wstring* aside = nullptr);

// Puts a staged folder in the place of a separator-ended folder as one
// rename: the earlier folder is moved aside whole first, and afterwards what
// of it the staged one has no entry of (a user's filled data) is moved back,
// as an overwrite in place would have kept it. False, with the earlier folder
// as it was, when the swap cannot be made.
bool SwapIn(const std::wstring& staged, const std::wstring& folder, const wchar_t* function);

}  // namespace FormFolder
