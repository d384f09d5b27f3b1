/*
 * Writes a crash report when the process receives SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT, then
 * ends the process with that same signal. Install registers SignalHandler and does up front what
 * the handler cannot safely do later: it takes the UTC offset, warms the backtrace unwinder and
 * sets up an alternate signal stack. Inside the handler, the first faulting thread claims
 * g_reportOwner. WriteReport then fills g_info and writes .log, .dmp and .json files that share
 * one timestamped stem, and ReraiseDefault restores the default action. The handler path builds
 * its text with Buffer into fixed globals and uses raw system calls. The small public functions at
 * the end reuse the same helpers from ordinary code.
 */
#include "engine/core/crash_handler.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/ucontext.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "engine/core/crash_uploader.h"
#include "engine/core/fnv1a.h"
#include "engine/core/little_endian.h"
#include "engine/core/log.h"

namespace vexa::core::CrashHandler {
namespace {

// The signals the handler is installed for; SignalName and FillExceptionType recognise exactly
// these five.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// The longest crash directory SetCrashDirectory accepts. g_crashDir, g_path and the report stem
// are all sized from it.
constexpr std::size_t kMaxDirBytes = 3072;
constexpr std::size_t kAltStackBytes = 128 * 1024;
constexpr int kMaxFrames = 16;
// How many stack bytes are copied into the dump, counting up from the stack pointer.
constexpr std::size_t kStackWindowBytes = 16 * 1024;
constexpr std::size_t kMaxMapsBytes = 1024 * 1024;
// How long a second faulting thread waits for the report writer before ending the process itself:
// 1000 sleeps of 10 ms.
constexpr int kWaitForOwnerMs = 10000;

// Everything the handler touches is preallocated here.
char g_crashDir[kMaxDirBytes + 1] = "Saved/Crashes";
std::atomic<bool> g_installed{false};
std::int64_t g_utcOffsetSeconds = 0;  // taken at Install: localtime is not signal-safe
// 0 means unclaimed. SignalHandler's compare-exchange lets only one thread become the owner, and
// the value is never reset.
std::atomic<int> g_reportOwner{0};    // tid of the thread writing the report
// g_info, g_path and g_scratch are shared by every report-writing step, which is why those steps
// run strictly one after another.
CrashInfo g_info;
char g_path[kMaxDirBytes + 64];
// Text beyond 8192 bytes is dropped silently by Buffer.
char g_scratch[8192];

// ---- async-signal-safe text building -------------------------------------

class Buffer {
 public:
  // Appends into memory the caller owns and drops every byte past capacity instead of failing.
  // Nothing is NUL-terminated until Terminate is called.
  Buffer(char* data, std::size_t capacity) : data_(data), capacity_(capacity) {}
  void Put(char c) {
    if (size_ < capacity_) data_[size_++] = c;
  }
  void Put(const char* s) {
    while (*s) Put(*s++);
  }
  void Put(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) Put(s[i]);
  }
  // The do-while writes "0" for zero. Digits are gathered least significant first, then emitted in
  // reverse.
  void Dec(std::uint64_t v) {
    char tmp[24];
    int n = 0;
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (n) Put(tmp[--n]);
  }
  // Lower-case hex; minDigits pads with zeros.
  void Hex(std::uint64_t v, int minDigits = 1) {
    // Hex(0xab, 4) writes "00ab". A value wider than minDigits is never cut.
    char tmp[16];
    int n = 0;
    do {
      tmp[n++] = "0123456789abcdef"[v & 0xF];
      v >>= 4;
    } while (v);
    while (n < minDigits) tmp[n++] = '0';
    while (n) Put(tmp[--n]);
  }
  // Writes exactly `digits` characters and keeps the low digits: DecPadded(7, 2) gives "07" and
  // DecPadded(12345, 4) gives "2345".
  void DecPadded(std::uint64_t v, int digits) {
    char tmp[24];
    for (int i = digits - 1; i >= 0; --i) {
      tmp[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    Put(tmp, static_cast<std::size_t>(digits));
  }
  // When the buffer is full, the NUL overwrites the last stored byte, so the text loses one
  // character instead of running past the end.
  void Terminate() {
    if (size_ < capacity_) {
      data_[size_] = '\0';
    } else if (capacity_ > 0) {
      data_[capacity_ - 1] = '\0';
    }
  }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  void Clear() { size_ = 0; }

 private:
  char* data_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

template <typename Sink>
void EscapeJsonTo(const char* s, std::size_t n, Sink&& put) {
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\t': put("\\t", 2); break;
      case '\n': put("\\n", 2); break;
      case '\r': put("\\r", 2); break;
      case '"': put("\\\"", 2); break;
      case '\\': put("\\\\", 2); break;
      default:
        if (c < 0x20) {
          char esc[6] = {'\\', 'u', '0', '0', "0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 0xF]};
          put(esc, 6);
        } else {
          const char ch = static_cast<char>(c);
          put(&ch, 1);
        }
    }
  }
}

// Loops over partial writes and retries on EINTR; returns false on any other write error.
bool WriteAll(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Truncates an existing file of the same name. The mode is 0644 before the umask is applied.
int OpenForWrite(const char* path) { return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }

std::size_t StrLen(const char* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Copies at most cap - 1 bytes and always writes a terminator, so cap must be at least 1.
void CopyText(char* dst, std::size_t cap, const char* src) {
  std::size_t i = 0;
  for (; src[i] && i + 1 < cap; ++i) dst[i] = src[i];
  dst[i] = '\0';
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "SIG?";
  }
}

// A SIGSEGV at sp - 4096 is reported as StackOverflow, while one 1 MiB away is AccessViolation;
// the distance counts in both directions. SIGFPE with any code other than FPE_INTDIV, and the
// other signals, give "Unknown (SIGxxx)".
void FillExceptionType(char* out, std::size_t cap, int sig, int code, std::uint64_t faultAddr, std::uint64_t sp) {
  if (sig == SIGSEGV) {
    // A fault within reach of the stack pointer is the guard page below the stack.
    const std::uint64_t distance = faultAddr > sp ? faultAddr - sp : sp - faultAddr;
    CopyText(out, cap, distance <= 64 * 1024 ? "StackOverflow" : "AccessViolation");
  } else if (sig == SIGFPE && code == FPE_INTDIV) {
    CopyText(out, cap, "DivideByZero");
  } else {
    Buffer b(out, cap);
    b.Put("Unknown (");
    b.Put(SignalName(sig));
    b.Put(")");
    b.Terminate();
  }
}

void FormatStem(Buffer& b, std::int64_t unixSeconds, std::int64_t offset) {
  // Civil date from days since 1970 (Howard Hinnant's algorithm): gmtime is not
  // async-signal-safe.
  std::int64_t t = unixSeconds + offset;
  // For example, unixSeconds 0 with offset 0 gives crash_19700101_000000. For t = -1, division
  // truncates to days 0 and secs -1, which is corrected to the previous day at 23:59:59, giving
  // crash_19691231_235959.
  std::int64_t days = t / 86400;
  std::int64_t secs = t % 86400;
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t year = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // mp counts months from March, so January and February fall in the following year.
  if (month <= 2) ++year;
  b.Put("crash_");
  b.DecPadded(static_cast<std::uint64_t>(year), 4);
  b.DecPadded(static_cast<std::uint64_t>(month), 2);
  b.DecPadded(static_cast<std::uint64_t>(day), 2);
  b.Put('_');
  b.DecPadded(static_cast<std::uint64_t>(secs / 3600), 2);
  b.DecPadded(static_cast<std::uint64_t>(secs / 60 % 60), 2);
  b.DecPadded(static_cast<std::uint64_t>(secs % 60), 2);
}

// MemAvailable from /proc/meminfo in bytes; 0 when it cannot be read.
std::uint64_t ReadMemAvailable() {
  // Reads at most 4095 bytes, keeping one byte for the terminator, and uses open/read rather than
  // stdio.
  const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[4096];
  std::size_t total = 0;
  for (;;) {
    const ssize_t r = ::read(fd, buf + total, sizeof(buf) - 1 - total);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    total += static_cast<std::size_t>(r);
    if (total >= sizeof(buf) - 1) break;
  }
  ::close(fd);
  buf[total] = '\0';
  static const char kKey[] = "MemAvailable:";
  for (std::size_t i = 0; i + sizeof(kKey) - 1 <= total; ++i) {
    if (std::memcmp(buf + i, kKey, sizeof(kKey) - 1) != 0) continue;
    std::size_t j = i + sizeof(kKey) - 1;
    while (j < total && buf[j] == ' ') ++j;
    // The file gives the value in kB, so "MemAvailable:   2048 kB" gives 2097152 bytes. Only
    // spaces are skipped before the digits.
    std::uint64_t kb = 0;
    while (j < total && buf[j] >= '0' && buf[j] <= '9') kb = kb * 10 + static_cast<std::uint64_t>(buf[j++] - '0');
    return kb * 1024;
  }
  return 0;
}

// ---- frames and fingerprint -----------------------------------------------

struct Frames {
  void* addr[kMaxFrames];
  int count = 0;
};

// Takes up to 64 raw frames and keeps at most 16 of them.
void CaptureFrames(Frames& out, std::uint64_t faultIp) {
  void* raw[64];
  const int n = ::backtrace(raw, 64);
  // Start at the faulting instruction, leaving out the handler's own frames and
  // the signal trampoline; fall back to skipping only this frame.
  int start = n > 1 ? 1 : n;
  // If the fault address is never found among the frames, the copy starts at raw[1]. With n of 0
  // or 1, no frame is kept.
  for (int i = 0; i < n; ++i) {
    if (reinterpret_cast<std::uint64_t>(raw[i]) == faultIp) {
      start = i;
      break;
    }
  }
  out.count = 0;
  for (int i = start; i < n && out.count < kMaxFrames; ++i) out.addr[out.count++] = raw[i];
}

const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/') base = p + 1;
  }
  return base;
}

// Module file name and module-relative offset per frame: stable across runs
// despite address-space randomisation, and different for different call sites.
std::uint64_t Fingerprint(const Frames& frames) {
  // An empty frame list hashes to 0.
  if (frames.count == 0) return 0;
  std::uint64_t h = kFnv1aOffset;
  for (int i = 0; i < frames.count; ++i) {
    const std::uint64_t a = reinterpret_cast<std::uint64_t>(frames.addr[i]);
    Dl_info info{};
    // A frame that dladdr resolves adds its module's base name (capped at 256 bytes) and its
    // offset from the module base. Any other frame adds its absolute address with the low two bits
    // cleared.
    if (::dladdr(frames.addr[i], &info) != 0 && info.dli_fname && info.dli_fbase) {
      const char* base = BaseName(info.dli_fname);
      std::size_t len = StrLen(base);
      if (len > 256) len = 256;
      h = Fnv1aFold(h, std::string_view(base, len));
      h = Fnv1aFoldLE<std::uint64_t>(h, a - reinterpret_cast<std::uint64_t>(info.dli_fbase));
    } else {
      h = Fnv1aFoldLE<std::uint64_t>(h, a & ~std::uint64_t{3});
    }
    h = (h ^ 0xFF) * kFnv1aPrime;
  }
  return h;
}

// ---- report files ---------------------------------------------------------

void BuildPath(const char* stem, const char* ext) {
  // All three report files reuse g_path, so each path is valid only until the next BuildPath call.
  Buffer b(g_path, sizeof(g_path));
  b.Put(stem);
  b.Put(ext);
  b.Terminate();
}

void WriteLogFile(const char* stem) {
  BuildPath(stem, ".log");
  const int fd = OpenForWrite(g_path);
  if (fd < 0) return;
  Buffer b(g_scratch, sizeof(g_scratch));
  b.Put("=== ZODOZEZARO CRASH REPORT ===\n");
  b.Put("Exception: ");
  b.Put(g_info.exceptionType);
  b.Put("\nAddress:   0x");
  b.Hex(g_info.exceptionAddress);
  b.Put("\nThread:    ");
  b.Dec(g_info.threadID);
  b.Put("\nRAM:       ");
  // Rounded down to whole MiB, so 1,572,864,000 bytes shows as 1500.
  b.Dec(g_info.availableRAM / 1048576);
  b.Put(" MB available / ");
  b.Dec(g_info.totalRAM / 1048576);
  b.Put(" MB total\n");
  b.Put("===================================\n");
  WriteAll(fd, b.data(), b.size());
  ::close(fd);
}

void WriteJsonFile(const char* stem) {
  BuildPath(stem, ".json");
  const int fd = OpenForWrite(g_path);
  if (fd < 0) return;
  Buffer b(g_scratch, sizeof(g_scratch));
  auto put = [&b](const char* s, std::size_t n) { b.Put(s, n); };
  b.Put("{\"exceptionType\":\"");
  EscapeJsonTo(g_info.exceptionType, StrLen(g_info.exceptionType), put);
  b.Put("\",\"message\":\"");
  EscapeJsonTo(g_info.message, StrLen(g_info.message), put);
  b.Put("\",\"callstack\":\"\",\"logTail\":\"\",\"exceptionAddress\":\"0x");
  // The JSON address is padded to 16 hex digits; the .log file writes the same address unpadded.
  b.Hex(g_info.exceptionAddress, 16);
  b.Put("\",\"threadID\":");
  b.Dec(g_info.threadID);
  b.Put(",\"osVersion\":\"\",\"gpuName\":\"\",\"engineVersion\":\"\",\"totalRAM\":");
  b.Dec(g_info.totalRAM);
  b.Put(",\"availableRAM\":");
  b.Dec(g_info.availableRAM);
  b.Put(",\"stackFingerprint\":");
  b.Dec(g_info.stackFingerprint);
  b.Put("}");
  WriteAll(fd, b.data(), b.size());
  ::close(fd);
}

// The header is 16 bytes: the tag as a little-endian u32, four zero bytes, then the payload length
// as a little-endian u64.
bool WriteSectionHeader(int fd, std::uint32_t tag, std::uint64_t size) {
  char h[16];
  StoreLE<std::uint32_t>(h, tag);
  StoreLE<std::uint32_t>(h + 4, 0);
  StoreLE<std::uint64_t>(h + 8, size);
  return WriteAll(fd, h, sizeof(h));
}

// Writes a section whose length is only known afterwards: the header is
// patched once the payload is down.
template <typename Body>
bool WriteSection(int fd, std::uint32_t tag, Body&& body) {
  // Remembers where the header starts so its length field can be found again afterwards.
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0 || !WriteSectionHeader(fd, tag, 0)) return false;
  // body writes the payload itself and returns how many bytes it wrote. That count goes into the
  // header.
  const std::uint64_t size = body();
  char len[8];
  StoreLE<std::uint64_t>(len, size);
  // pwrite patches the length at at + 8 without moving the file offset, so the next section still
  // appends after this payload.
  return ::pwrite(fd, len, sizeof(len), at + 8) == static_cast<ssize_t>(sizeof(len));
}

void WriteDumpFile(const char* stem, int sig, const siginfo_t* info, const ucontext_t* uc, const Frames& frames) {
  BuildPath(stem, ".dmp");
  const int fd = OpenForWrite(g_path);
  if (fd < 0) return;
  // The layout is the 8-byte magic, then section 1 (text), section 2 (stack) and section 3 (memory
  // map), each behind a 16-byte header.
  bool ok = WriteAll(fd, "VXDUMP01", 8);

  // Section 1: text.
  Buffer b(g_scratch, sizeof(g_scratch));
  b.Put("signal ");
  b.Dec(static_cast<std::uint64_t>(sig));
  b.Put(' ');
  b.Put(SignalName(sig));
  b.Put("\ncode ");
  // si_code is stored as its 32-bit pattern, so a negative code prints as a large unsigned number.
  b.Dec(static_cast<std::uint64_t>(static_cast<std::uint32_t>(info ? info->si_code : 0)));
  b.Put("\nexceptionType ");
  b.Put(g_info.exceptionType);
  b.Put("\nfaultAddress 0x");
  b.Hex(g_info.faultAddress, 16);
  b.Put("\ninstructionAddress 0x");
  b.Hex(g_info.exceptionAddress, 16);
  b.Put("\nthreadID ");
  b.Dec(g_info.threadID);
  b.Put("\npid ");
  b.Dec(static_cast<std::uint64_t>(::getpid()));
  b.Put("\nstackFingerprint ");
  b.Dec(g_info.stackFingerprint);
  b.Put('\n');
#if defined(__x86_64__)
  // Registers are written only on x86-64 builds that have a context; other builds go straight to
  // the frame list.
  if (uc) {
    static const struct {
      const char* name;
      int reg;
    } kRegs[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX},
                 {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},
                 {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
                 {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL}};
    b.Put("registers\n");
    for (const auto& r : kRegs) {
      b.Put("  ");
      b.Put(r.name);
      b.Put(" 0x");
      b.Hex(static_cast<std::uint64_t>(uc->uc_mcontext.gregs[r.reg]), 16);
      b.Put('\n');
    }
  }
#endif
  b.Put("frames ");
  b.Dec(static_cast<std::uint64_t>(frames.count));
  b.Put('\n');
  for (int i = 0; i < frames.count; ++i) {
    const std::uint64_t a = reinterpret_cast<std::uint64_t>(frames.addr[i]);
    b.Put("  #");
    b.Dec(static_cast<std::uint64_t>(i));
    b.Put(" 0x");
    b.Hex(a, 16);
    Dl_info dl{};
    // Each frame line gets module+offset when dladdr resolves a file, and also symbol+offset when
    // it finds a symbol.
    if (::dladdr(frames.addr[i], &dl) != 0 && dl.dli_fname) {
      b.Put(' ');
      b.Put(BaseName(dl.dli_fname));
      b.Put("+0x");
      b.Hex(a - reinterpret_cast<std::uint64_t>(dl.dli_fbase));
      if (dl.dli_sname) {
        b.Put(' ');
        b.Put(dl.dli_sname);
        b.Put("+0x");
        b.Hex(a - reinterpret_cast<std::uint64_t>(dl.dli_saddr));
      }
    }
    b.Put('\n');
  }
  // Section 1 is fully built before it is written, so its length is known in advance and
  // WriteSection is not needed.
  ok = ok && WriteSectionHeader(fd, 1, b.size()) && WriteAll(fd, b.data(), b.size());

  // Section 2: the faulting stack, page by page from the stack pointer up to the
  // first page that cannot be read. write() reports an unmapped page as EFAULT
  // instead of faulting again.
  std::uint64_t sp = 0;
#if defined(__x86_64__)
  if (uc) sp = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
#endif
  // Skipped when an earlier write failed or no stack pointer is known; only x86-64 builds read
  // one.
  if (ok && sp != 0) {
    ok = WriteSection(fd, 2, [&]() -> std::uint64_t {
      char start[8];
      StoreLE<std::uint64_t>(start, sp);
      if (!WriteAll(fd, start, 8)) return 0;
      std::uint64_t written = 8;
      std::uint64_t cursor = sp;
      const std::uint64_t end = sp + kStackWindowBytes;
      while (cursor < end) {
        // Chunks end at 4096-byte boundaries, so an unreadable page stops the copy exactly there.
        // For example, sp 0x7ffd1234 gives a first chunk up to 0x7ffd2000, which is 3532 bytes.
        const std::uint64_t pageEnd = (cursor | 4095) + 1;
        const std::size_t chunk = static_cast<std::size_t>((pageEnd < end ? pageEnd : end) - cursor);
        // The raw system call: a sanitizer's write() wrapper would check (and
        // report) the stack bytes it is handed.
        const long w = ::syscall(SYS_write, fd, reinterpret_cast<const void*>(cursor), chunk);
        // An error such as EFAULT, or a write of zero bytes, ends the window early; the bytes
        // already written still count toward the length.
        if (w <= 0) break;
        written += static_cast<std::uint64_t>(w);
        cursor += static_cast<std::uint64_t>(w);
      }
      return written;
    });
  }

  // Section 3: the memory map, for resolving the frames offline.
  if (ok) {
    // g_scratch is reused here as the read buffer, which works only because section 1's text was
    // already written out of it.
    ok = WriteSection(fd, 3, [&]() -> std::uint64_t {
      const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
      if (maps < 0) return 0;
      std::uint64_t total = 0;
      while (total < kMaxMapsBytes) {
        const ssize_t r = ::read(maps, g_scratch, sizeof(g_scratch));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        std::size_t n = static_cast<std::size_t>(r);
        // Caps the memory map at 1 MiB, cutting the last read short if needed.
        if (total + n > kMaxMapsBytes) n = static_cast<std::size_t>(kMaxMapsBytes - total);
        if (!WriteAll(fd, g_scratch, n)) break;
        total += n;
      }
      ::close(maps);
      return total;
    });
  }
  ::close(fd);
  if (!ok) ::unlink(g_path);  // no half-written dump
}

// Gets the kernel thread id through the raw system call; it is used both in the report and to aim
// the re-raise.
int CurrentTid() { return static_cast<int>(::syscall(SYS_gettid)); }

// The signal stays blocked while its handler runs, so it is unblocked after the default action is
// restored. tgkill then sends it to this thread only. If the process still survives, _exit(128 +
// sig) ends it, so SIGSEGV (11) exits with 139.
[[noreturn]] void ReraiseDefault(int sig) {
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::syscall(SYS_tgkill, ::getpid(), CurrentTid(), sig);
  // A blocked or ignored re-raise must still end the process.
  ::_exit(128 + sig);
}

void WriteReport(int sig, siginfo_t* info, void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
  // Cleared first so nothing from an earlier call carries into this report.
  g_info = CrashInfo{};
  g_info.threadID = static_cast<std::uint32_t>(CurrentTid());
  std::uint64_t sp = 0;
#if defined(__x86_64__)
  // The instruction and stack pointers are read only on x86-64; on other builds exceptionAddress
  // and sp stay 0.
  if (uc) {
    g_info.exceptionAddress = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
    sp = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
  }
#endif
  if (info) g_info.faultAddress = reinterpret_cast<std::uint64_t>(info->si_addr);
  FillExceptionType(g_info.exceptionType, sizeof(g_info.exceptionType), sig, info ? info->si_code : 0,
                    g_info.faultAddress, sp);
  {
    Buffer m(g_info.message, sizeof(g_info.message));
    m.Put("Unhandled exception: ");
    m.Put(g_info.exceptionType);
    m.Terminate();
  }
  struct sysinfo si{};
  if (::sysinfo(&si) == 0) {
    // Total RAM is totalram times mem_unit. The available figure prefers MemAvailable and falls
    // back to freeram when that reads as 0.
    g_info.totalRAM = static_cast<std::uint64_t>(si.totalram) * si.mem_unit;
    g_info.availableRAM = ReadMemAvailable();
    if (g_info.availableRAM == 0) g_info.availableRAM = static_cast<std::uint64_t>(si.freeram) * si.mem_unit;
  }

  ::mkdir(g_crashDir, 0755);  // one level; an existing directory is fine

  // The stem is directory/crash_YYYYMMDD_HHMMSS in local time, using the offset taken at Install.
  // The three files append .log, .dmp and .json.
  char stem[kMaxDirBytes + 32];
  {
    Buffer s(stem, sizeof(stem));
    s.Put(g_crashDir);
    s.Put('/');
    FormatStem(s, static_cast<std::int64_t>(::time(nullptr)), g_utcOffsetSeconds);
    s.Terminate();
  }

  Frames frames;
  CaptureFrames(frames, g_info.exceptionAddress);
  // Computed before any file is written, because both the dump and the JSON print it from g_info.
  g_info.stackFingerprint = Fingerprint(frames);

  // Each writer builds its path, fills g_scratch, writes its file and closes it before the next
  // one reuses both buffers.
  WriteLogFile(stem);
  WriteDumpFile(stem, sig, info, uc, frames);
  WriteJsonFile(stem);
}

void SignalHandler(int sig, siginfo_t* info, void* context) {
  const int errnoSaved = errno;
  const int self = CurrentTid();
  int expected = 0;
  // The first thread to arrive stores its tid. Any later thread finds the owner's tid in expected.
  if (!g_reportOwner.compare_exchange_strong(expected, self)) {
    if (expected == self) ReraiseDefault(sig);  // a fault while writing our own report
    // Another thread is writing the report; its re-raise ends the process. If it
    // never comes (the writer hung), end the process with our own signal.
    for (int waited = 0; waited < kWaitForOwnerMs; waited += 10) {
      struct timespec ts{0, 10 * 1000 * 1000};
      ::nanosleep(&ts, nullptr);
    }
    ReraiseDefault(sig);
  }
  // errno is saved on entry and restored before the re-raise, so the report's system calls leave
  // it unchanged.
  WriteReport(sig, info, context);
  errno = errnoSaved;
  ReraiseDefault(sig);
}

// Owns one thread's mapping. base is the guard page's address and size includes that page, so at
// thread exit the destructor switches the alternate stack off and then unmaps both.
struct ThreadAltStack {
  void* base = nullptr;
  std::size_t size = 0;
  ~ThreadAltStack() {
    if (!base) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(base, size);
  }
};

// Each thread has its own copy, filled only when InstallThreadStack runs on that thread.
thread_local ThreadAltStack t_altStack;

}  // namespace

bool SetCrashDirectory(const std::string& directory) {
  // Refuses paths longer than 3072 bytes or containing a NUL, which would cut the C string short.
  // An accepted path replaces g_crashDir entirely.
  if (directory.size() > kMaxDirBytes || directory.find('\0') != std::string::npos) {
    Log(LogLevel::Error, "Core", "CrashHandler::SetCrashDirectory: path of {} bytes refused (limit {})",
        directory.size(), kMaxDirBytes);
    return false;
  }
  std::memcpy(g_crashDir, directory.data(), directory.size());
  g_crashDir[directory.size()] = '\0';
  return true;
}

std::string GetCrashDirectory() { return std::string(g_crashDir); }

bool IsInstalled() { return g_installed.load(); }

// Must be called on each thread that should be able to report a stack overflow, because SA_ONSTACK
// only switches to an alternate stack the thread has registered. A second call on the same thread
// returns true without mapping again.
bool InstallThreadStack() {
  if (t_altStack.base) return true;
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::size_t pageSize = page > 0 ? static_cast<std::size_t>(page) : 4096;
  // One guard page below the stack turns an overflow of the handler itself into
  // a clean second fault instead of silent corruption.
  const std::size_t total = kAltStackBytes + pageSize;
  void* mem = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    Log(LogLevel::Error, "Core", "CrashHandler::InstallThreadStack: mmap failed: {}", std::strerror(errno));
    return false;
  }
  ::mprotect(mem, pageSize, PROT_NONE);
  stack_t ss{};
  // The guard page sits at the low end of the mapping because stacks grow downward; the usable
  // stack starts just above it.
  ss.ss_sp = static_cast<char*>(mem) + pageSize;
  ss.ss_size = kAltStackBytes;
  ss.ss_flags = 0;
  if (::sigaltstack(&ss, nullptr) != 0) {
    Log(LogLevel::Error, "Core", "CrashHandler::InstallThreadStack: sigaltstack failed: {}", std::strerror(errno));
    ::munmap(mem, total);
    return false;
  }
  t_altStack.base = mem;
  t_altStack.size = total;
  return true;
}

bool Install() {
  // exchange lets only the first call install; later calls return true at once.
  if (g_installed.exchange(true)) return true;

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // tm_gmtoff is captured once here, so reports do not see a later change of offset.
  if (::localtime_r(&now, &local)) g_utcOffsetSeconds = local.tm_gmtoff;

  // backtrace() loads its unwinder on first use, which allocates: do it now,
  // not inside the handler.
  void* warm[4];
  ::backtrace(warm, 4);

  // Covers only the calling thread. A failure is logged inside the call and does not stop
  // installation.
  InstallThreadStack();

  struct sigaction sa{};
  sa.sa_sigaction = &SignalHandler;
  // SA_ONSTACK lets the handler run on the alternate stack even after a stack overflow. The empty
  // mask adds no blocked signals, while the delivered signal itself stays blocked during the
  // handler.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);

  Log(LogLevel::Info, "Core", "Crash reporter installed (signals)");

  // Reports left over from earlier runs are only counted and announced here.
  const std::size_t pending = CrashUploader::EnumeratePending().size();
  if (pending > 0) {
    Log(LogLevel::Warning, "Core", "{} pending crash report(s) in {} \u2014 run crash.drain to upload", pending,
        GetCrashDirectory());
  }
  CrashUploader::RegisterConsoleCommands();
  return true;
}

// Gives ordinary code the same escaping rules the report writer uses, appending into a
// std::string.
std::string EscapeJson(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  EscapeJsonTo(text.data(), text.size(), [&out](const char* s, std::size_t n) { out.append(s, n); });
  return out;
}

// Lets ordinary code get the same exception name the handler writes; for example, SIGFPE with
// FPE_INTDIV gives DivideByZero.
std::string ExceptionTypeName(int signal, int code, std::uint64_t faultAddress, std::uint64_t stackPointer) {
  char buf[64];
  FillExceptionType(buf, sizeof(buf), signal, code, faultAddress, stackPointer);
  return std::string(buf);
}

// The file-name stem without the directory; for example, (0, 0) gives crash_19700101_000000, which
// fits easily in the 64-byte buffer.
std::string ReportStem(std::int64_t unixSeconds, std::int64_t utcOffsetSeconds) {
  char buf[64];
  Buffer b(buf, sizeof(buf));
  FormatStem(b, unixSeconds, utcOffsetSeconds);
  b.Terminate();
  return std::string(buf);
}

}  // namespace vexa::core::CrashHandler
