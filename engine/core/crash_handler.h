#pragma once
// Crash reports for fatal signals.
//
// Start-up calls SetCrashDirectory("<Saved>/Crashes") and then Install(), which
// hooks SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT with handlers that run on an
// alternate signal stack (so a stack overflow can still be reported), counts the
// reports left by earlier runs and registers "crash.list" and "crash.drain".
// Every engine thread other than the main one calls InstallThreadStack() once
// when it starts, so it has an alternate stack of its own.
//
// On a fatal signal the faulting thread writes three files sharing the stem
// `crash_<YYYYmmdd_HHMMSS>` (local time): a short `.log`, a one-line `.json`
// with the metadata the uploader sends, and a `.dmp` of this engine's own
// format (signal, code, addresses, registers, up to 16 frames, a bounded window
// of the faulting thread's stack and /proc/self/maps; never the heap). Then the
// default action is restored and the signal raised again, so the process dies
// of it as it would have without the handler. The handler is async-signal-safe:
// fixed buffers, open/write/close, no allocation, no locks. When several threads
// fault at once the first one writes the report and the others wait for its
// re-raise.
//
// The `.dmp` layout (little-endian): the 8-byte magic "VXDUMP01", then sections
// of {u32 tag, u32 zero, u64 byte count, bytes}: tag 1 is UTF-8 text (signal,
// addresses, registers, frames), tag 2 is the stack window (u64 start address,
// then the raw bytes from the faulting stack pointer upwards, at most 16 KiB),
// tag 3 is the text of /proc/self/maps (at most 1 MiB).

#include <cstdint>
#include <string>

namespace vexa::core::CrashHandler {

// The facts of the crash being reported; reset at the start of every report.
struct CrashInfo {
  char exceptionType[64] = {};
  char message[96] = {};
  std::uint64_t exceptionAddress = 0;  // instruction pointer at the fault
  std::uint64_t faultAddress = 0;      // the address the signal reports (si_addr)
  std::uint32_t threadID = 0;
  std::uint64_t totalRAM = 0;
  std::uint64_t availableRAM = 0;
  std::uint64_t stackFingerprint = 0;
};

// Main thread, before Install. Paths longer than 3 KiB are refused (false, one
// log line), since the handler builds file names in fixed buffers.
bool SetCrashDirectory(const std::string& directory);
std::string GetCrashDirectory();

// Hooks the signals once; later calls return true and do nothing.
bool Install();
bool IsInstalled();

// Gives the calling thread its own alternate signal stack, released when the
// thread exits. Install() does this for the thread that calls it.
bool InstallThreadStack();

// String content of the `.json`: \t \n \r \" \\ escaped, other bytes below 0x20
// as \u00XX, every other byte (UTF-8 included) copied unchanged.
std::string EscapeJson(const std::string& text);

// The name for a signal as the report writes it: "AccessViolation",
// "StackOverflow", "DivideByZero", or "Unknown (SIGxxx)".
std::string ExceptionTypeName(int signal, int code, std::uint64_t faultAddress, std::uint64_t stackPointer);

// "crash_YYYYmmdd_HHMMSS" for a Unix time and a UTC offset in seconds.
std::string ReportStem(std::int64_t unixSeconds, std::int64_t utcOffsetSeconds);

}  // namespace vexa::core::CrashHandler
