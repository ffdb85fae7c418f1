// The few C library and file calls that differ between Linux and Windows, under one set of names,
// so that nothing above the base layer tests the OS. Paths are UTF-8 everywhere in the program;
// on Windows they become wide paths here (a narrow path given to the C library or to
// std::filesystem would be read in the ANSI code page there). Files always open in binary mode
// and are never inherited by child processes. Every function may be called from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>  // O_RDONLY, O_WRONLY, O_RDWR, O_CREAT, O_EXCL, O_TRUNC for openFd

namespace kv {

// --- paths ------------------------------------------------------------------------------------
// A std::filesystem path from UTF-8 text, and UTF-8 text from a path.
std::filesystem::path u8path(std::string_view utf8);
std::string u8str(const std::filesystem::path& p);

// --- files --------------------------------------------------------------------------------------
// open(2) with flags from <fcntl.h>; -1 and errno on failure.
int openFd(const std::string& path, int flags, int mode = 0644);
// Positioned reads and writes that leave the file offset alone for other users of the
// descriptor; -1 and errno on failure, a short count at the end of the file.
int64_t preadFd(int fd, void* buf, size_t n, int64_t off);
int64_t pwriteFd(int fd, const void* buf, size_t n, int64_t off);
// read(2), write(2), close(2) and unlink(2).
int64_t readFd(int fd, void* buf, size_t n);
int64_t writeFd(int fd, const void* buf, size_t n);
int closeFd(int fd);
int removeFile(const std::string& path);
// Size and kind of an open file; false when it cannot be asked.
bool fdInfo(int fd, int64_t& size, bool& isDir);
// fopen in binary mode ("b" is added to mode).
std::FILE* openStdio(const std::string& path, const char* mode);
// Whether anything, a dangling link included, exists at path (lstat(2) succeeds).
bool pathExists(const std::string& path);
// Kind of what path names, links followed: 0 nothing, 1 a file, 2 a folder, 3 something else;
// size gets its length in bytes.
int pathKind(const std::string& path, int64_t* size = nullptr);
// mkdir(2) of one folder with the given permission bits (ignored on Windows); false and errno
// on failure.
bool makeDir(const std::string& path, int mode);
// Sets access and modification time of a file to utc seconds since 1970; false on failure.
bool setFileTimes(const std::string& path, int64_t utc);
// Free bytes for an unprivileged writer on the volume holding path; -1 when unknown.
int64_t freeBytes(const std::string& path);

// --- time -----------------------------------------------------------------------------------------
bool localTm(std::time_t t, std::tm& out);
bool utcTm(std::time_t t, std::tm& out);
// The inverse of utcTm (timegm): fields out of range carry over as mktime's do.
int64_t utcSeconds(const std::tm& tm);
// Local time minus UTC, in seconds, at moment t (tm_gmtoff).
bool localOffset(std::time_t t, long& off);

// --- memory, random bytes, text ----------------------------------------------------------------------
// Hands freed small blocks back for reuse (glibc's malloc_trim); nothing where the allocator
// does that by itself.
void trimHeap();
const void* memFind(const void* hay, size_t n, const void* needle, size_t m);
// Bytes from the system's cryptographic random source; false when it cannot give them.
bool randomBytes(void* buf, size_t n);
// Compares in time independent of where the bytes differ.
bool equalConstTime(const void* a, const void* b, size_t n);
// CP949 (Korean) text as UTF-8; nothing when the bytes are not valid CP949.
std::optional<std::string> cp949ToUTF8(std::string_view s);

}  // namespace kv
