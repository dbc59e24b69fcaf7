// What tests need from the operating system beyond the module's platform
// layer: environment changes a module loaded later sees, file modes and
// times, links, loading a library, child processes, and running a function
// in a forked child. One implementation per platform (posix/, win32/); where
// a platform has no such thing the function says so and the test skips.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// True on Windows, for the few expectations whose platform rule differs.
bool OnWindows();
// The errno a path gets when one of its folders is a file: ENOTDIR (POSIX),
// ENOENT (Windows finds no such path).
int NotAFolderErrno();
// A path with "\" turned into "/", to compare paths the module composes in
// the platform's form with paths a test composes.
std::string Slashed(std::string path);
// A path a test composes with "/" in the form the module composes it: every
// "/" turned into the platform separator ("\" on Windows; unchanged on POSIX).
std::string Native(std::string path);
std::wstring Native(const std::wstring& path);

// The folder temporary test folders go in, ending in "/".
std::string TempRoot();
// A variable of the process environment as UTF-8; false when it is not set.
bool GetEnvVar(const char* name, std::string& value);
// The process's ANSI code page (Windows); 0 where the system has none.
unsigned AnsiCodePage();
// The text in the ANSI code page (Windows: the thread's; POSIX: the character
// set LC_ALL names); false when it has no exact form there.
bool AnsiBytesOf(const std::wstring& text, std::string& bytes);
// Sets a variable of the process environment; a null value removes it. A
// library loaded afterwards (with its own runtime) sees the change too.
void SetEnvVar(const char* name, const char* value);

// Permission bits: POSIX has them, Windows keeps the folder's rights instead.
bool HasModeBits();
// The permission bits of a path, not following a link; 0 when missing or
// when the platform has none.
unsigned ModeOf(const std::string& path);
bool SetMode(const std::string& path, unsigned mode);
// A symbolic link at link pointing to target; false when it cannot be made
// (Windows needs a privilege for links).
bool MakeSymlink(const std::string& target, const std::string& link);
bool IsSymlink(const std::string& path);
// Sets the modification (and access) time of a file.
bool SetModifiedTime(const std::string& path, std::time_t seconds, long nanoseconds);

// The module's file name in its folder: libskiffline.so or Skiffline.dll.
std::string ModuleFileName();
// The smallest step of a file's stored time in nanoseconds (1; Windows keeps 100).
long FileTimeTick();

// The names a shared library exports (its dynamic symbols, or the PE export
// table); false when they cannot be read.
bool ExportedNames(const std::string& library, std::vector<std::string>& names);

// A shared library loaded for one test and unloaded on Close or destruction.
class LoadedLibrary {
public:
    LoadedLibrary() = default;
    ~LoadedLibrary() { Close(); }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    bool Open(const std::string& path);  // the reason in Error() when false
    void* Symbol(const char* name) const;
    bool Close();  // true when unloaded (or nothing was loaded)
    bool IsOpen() const { return m_handle != nullptr; }
    const std::string& Error() const { return m_error; }

private:
    void* m_handle = nullptr;
    std::string m_error;
};

// The current user's Internet proxy settings, as the system keeps them for
// every program of the user (Windows: the registry; under Wine the whole
// prefix's), put back as they were when the object goes. Set is false where
// the system keeps none (POSIX) or the settings cannot be written.
class ScopedUserProxySettings {
public:
    ScopedUserProxySettings() = default;
    ~ScopedUserProxySettings();
    ScopedUserProxySettings(const ScopedUserProxySettings&) = delete;
    ScopedUserProxySettings& operator=(const ScopedUserProxySettings&) = delete;

    // useProxy false keeps the texts but leaves the proxy off; bypass in the
    // system's own form ("<local>;*.corp").
    bool Set(bool useProxy, const std::string& proxy, const std::string& bypass);

private:
    bool m_saved = false;    // the earlier state is known and goes back
    bool m_keyMade = false;  // the settings' key was made here
    bool m_hadValue = false;
    std::string m_oldValue;
};

// A file held open by the test as another program would hold it: without
// sharing (Windows: CreateFileW with share mode 0), so no one else opens,
// replaces or deletes it until Release or destruction. Hold is false where
// the system has no such thing (POSIX) or the file cannot be opened.
class HeldFile {
public:
    HeldFile() = default;
    ~HeldFile() { Release(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    bool Hold(const std::string& path);
    void Release();

private:
    intptr_t m_handle = -1;
};

// A program started by a test, killed when the object goes (unless it ended).
class ChildProcess {
public:
    enum class Output { Inherit, Pipe, File, OutputOnly };
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The first argument is the program (searched on PATH when it has no
    // folder). Output::Pipe keeps standard output for ReadChar; Output::File
    // sends standard output and error to outputPath, Output::OutputOnly only
    // standard output (errors are dropped). Standard input is inputPath when given.
    bool Start(const std::vector<std::string>& arguments, Output output = Output::Inherit,
               const std::string& outputPath = std::string(), const std::string& inputPath = std::string());
    bool Running() const;
    // One character of the child's piped output; false on time-out or its end.
    bool ReadChar(char& c, int timeoutMs);
    // Kills it at once and reaps it; true when it was still running and died of the kill.
    bool Kill();
    // Asks it to stop (SIGTERM; on Windows the same as Kill) and reaps it.
    void Stop();
    // Waits for its end; its exit code, or -1 when it did not exit normally.
    int Wait();

private:
    intptr_t m_process = -1;  // the pid, or the process handle
    intptr_t m_out = -1;      // the read end of the pipe
};

// The path of a program of the build machine's own system (/usr/bin) that
// ChildProcess can start, or empty when it is not there or cannot be started.
std::string NativeProgram(const char* name);

// Whether RunForked can run anything: POSIX yes, Windows has no fork.
bool CanFork();
// Runs the function in a forked child with its address space limited to what
// it uses now plus extraAddressSpace bytes (0: no limit), and returns its
// result as the child's exit code; -1 when the child died of a signal, -2
// when it could not run or the limit could not be set.
int RunForked(const std::function<int()>& child, uint64_t extraAddressSpace = 0);
// Runs the function in a forked child whose files may not grow past
// maxFileBytes (a write beyond fails as on a full disk), with the child's
// standard error kept in stderrText; false when it could not run.
bool RunForkedWithFileLimit(const std::function<void()>& child, uint64_t maxFileBytes, std::string& stderrText);

// Address space a busy host holds: pieces reserved (never committed) until
// the object goes, as many as the system gives, up to count. Only a 32-bit
// process is crowded by it.
class AddressSpaceHold {
public:
    AddressSpaceHold(size_t pieceBytes, size_t count);
    ~AddressSpaceHold();
    AddressSpaceHold(const AddressSpaceHold&) = delete;
    AddressSpaceHold& operator=(const AddressSpaceHold&) = delete;

    size_t HeldBytes() const { return m_pieces.size() * m_pieceBytes; }
    // Holds more, in blocks of other sizes, until the largest free block is
    // at most bytes: what is left in one piece no longer depends on how the
    // program's own modules and heaps happen to lie. False when it cannot.
    bool LeaveLargestFree(size_t bytes);
    // The largest block of address space still free (0 where it cannot be told).
    static size_t LargestFreeBlock();

private:
    size_t m_pieceBytes;
    std::vector<void*> m_pieces;
    std::vector<void*> m_blocks;  // those of LeaveLargestFree
};

}  // namespace testing_support
