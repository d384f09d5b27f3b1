#pragma once
// Platform layer: files, paths, clock and thread names.
//
// Free functions with no state of their own (the clock keeps one origin).
// Everything takes and returns UTF-8 narrow strings and seconds as double; the
// file functions report failure only through their results and never log.
// All of them may be called from any thread. The window lives in window.h.

#include <optional>
#include <string>
#include <string_view>

namespace vexa::pal {

// True only for an existing regular file (links followed); directories, other
// entries, missing paths and unreadable status all answer false.
bool FileExists(std::string_view path);
// Creates the directory and its missing parents; true when it exists afterwards.
bool CreateDirectories(std::string_view path);
// The whole file, byte for byte; empty optional when it cannot be opened or read.
std::optional<std::string> ReadFile(std::string_view path);
// Creates the parent directories, then truncates and writes the bytes.
bool WriteFile(std::string_view path, std::string_view bytes);

// Where WriteFileAtomically stopped; errno still describes a failure.
enum class AtomicWriteResult { Ok, OpenFailed, WriteFailed, ReplaceFailed };
// Writes `<path>.tmp`, syncs it and renames it over `path`, so a crash or a
// full disk leaves either the old file or the new one, never a torn one. The
// temporary is removed on failure. Missing parent directories are not created.
AtomicWriteResult WriteFileAtomically(std::string_view path, std::string_view bytes);

// Full path of the running executable; empty when it cannot be read whole.
std::string GetExecutablePath();
// Parent directory of the executable; "." when the path is unknown.
std::string GetExecutableDir();
// `$XDG_DATA_HOME/<appName>` or `~/.local/share/<appName>`, created on the way;
// the bare application name when neither base is known.
std::string GetUserDataDir(std::string_view appName);

// Monotonic seconds from an arbitrary origin.
double GetTimeSeconds();
// Names the calling thread; Linux keeps at most 15 bytes, cut on a UTF-8
// character boundary. An empty name does nothing.
void SetCurrentThreadName(std::string_view name);

namespace detail {
// The parent-directory rule shared by WriteFile and GetExecutableDir: the path up
// to its last '/', trailing separators removed, the root kept; "" when none.
std::string ParentDirectory(std::string_view path);
// The longest prefix of `name` of at most `maxBytes` bytes that ends on a UTF-8
// character boundary.
std::string_view TruncateUtf8(std::string_view name, std::size_t maxBytes);
}  // namespace detail

}  // namespace vexa::pal
