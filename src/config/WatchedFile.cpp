/*
 * Supplies what CWatchedFile uses to decide on a new parse: a file's identity, its comparison, its
 * age and the check interval.
 */
#include "config/WatchedFile.h"

#include <cstdlib>
#include <ctime>

#include "platform/os/FileSystem.h"
#include "platform/base/Text.h"

FileIdentity FileIdentity::Of(const std::wstring& path) {
    FileIdentity identity;
    identity.path = path;
    FileSys::FileStat st;
    // A folder counts as no file. Only path is filled then, so two absences at one path compare
    // equal.
    if (!FileSys::StatPath(path, st) || !st.regular) return identity;
    identity.exists = true;
    identity.device = st.device;
    identity.inode = st.fileId;
    identity.size = st.size;
    identity.mtimeSec = st.modifiedNs / 1000000000;
    identity.mtimeNsec = st.modifiedNs % 1000000000;
    return identity;
}

bool FileIdentity::operator==(const FileIdentity& other) const {
    return path == other.path && exists == other.exists && device == other.device && inode == other.inode &&
           size == other.size && mtimeSec == other.mtimeSec && mtimeNsec == other.mtimeNsec;
}

// A modification time in the future gives a negative age, so that file stays unsettled until the
// clock passes it by two seconds.
bool FileIdentity::Settled() const {
    // Timestamps move in kernel ticks; two seconds leave a wide margin over any tick.
    return !exists || std::time(nullptr) - mtimeSec >= 2;
}

std::chrono::milliseconds ConfigCheckInterval() {
    const char* text = std::getenv("SKIFFLINE_CONFIG_CHECK_MS");
    int32_t milliseconds = 0;
    if (text && Text::ParseInt(Text::FromUtf8(text), milliseconds) && milliseconds >= 0)
        return std::chrono::milliseconds(milliseconds);
    return std::chrono::milliseconds(1000);
}
