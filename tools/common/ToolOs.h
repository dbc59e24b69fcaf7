// What the command-line tools need from the operating system: their own
// folder, a library loaded at run time, terminal questions, stop signals,
// environment changes and temporary folders. One implementation per
// platform (posix/, win32/), chosen by CMake.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

namespace toolos {

// The program's arguments in UTF-8: argv itself on POSIX; on Windows, which
// gives main them in its code page (losing what it cannot spell), a copy made
// from the wide command line that lives until the program ends.
char** Utf8Argv(int argc, char** argv);
// The folder of the running program, ending in "/"; empty when unknown.
std::string ExecutableDir();
// The module's file name in its folder: libskiffline.so or Skiffline.dll.
std::string ModuleFileName();
bool LocalTime(std::time_t t, std::tm& out);
bool IsTerminal(std::FILE* stream);
// Sends standard output to the null device (--quiet).
void DiscardStandardOutput();
int ProcessId();
// Empty when the name resolves, else why not.
std::string ResolveProblem(const std::string& host);
// Empty when a TCP connection to host:port opens within the time, else why not.
std::string ConnectProblem(const std::string& host, int port, int timeoutMs);
// Standard output and error write their bytes as given (Windows would turn
// "\n" into "\r\n"), so scripts read the same lines on every platform.
void UseBinaryStandardStreams();
// Turns the echo of typed characters on standard input off or back on;
// false when standard input is no terminal.
bool SetInputEcho(bool on);
// A variable of the process environment in UTF-8, empty when unset: Windows
// keeps the narrow copy in its ANSI code page, losing what that cannot spell.
std::string GetEnv(const char* name);
// Sets a variable of the process environment (seen by a library loaded later).
void SetEnv(const char* name, const std::string& value);
// The folder the module keeps its data below when SKIFFLINE_SYSTEM_ROOT is
// not set, ending in "/": $HOME (else "/") on POSIX, the system drive on Windows.
std::string DefaultSystemRoot();
// A new folder named prefix and six random characters in the temporary
// folder, without a trailing "/"; empty when it cannot be made.
std::string MakeTempDir(const std::string& prefix);

// Stop requests (SIGINT and SIGTERM, or a console's Ctrl+C): Block before
// any thread starts, then Wait in one thread.
void BlockStopSignals();
void WaitForStopSignal();

// Bytes free for this user on the disk holding an existing path; -1 when unknown.
long long FreeBytes(const std::string& path);
// The version a module file says it is ("0.1.0"): on Windows its version
// resource, elsewhere the version text it carries; empty when it says none.
std::string ModuleVersion(const std::string& path);

// A shared library: null with a reason when it cannot be loaded.
void* OpenLibrary(const std::string& path, std::string& error);
void* LibrarySymbol(void* library, const char* name);
void CloseLibrary(void* library);

}  // namespace toolos
