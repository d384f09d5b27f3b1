/*
 * Implements DirectoryWatcher on inotify. Watch opens one non-blocking descriptor per directory,
 * and AddTree puts a watch on every subdirectory, mapping each watch descriptor to its relative
 * path in dirs. Poll visits each entry still pending. PollEntry decodes batches into Added,
 * Removed or Modified events with full paths, extends the tree for new directories, and drops the
 * watches of moved-away ones through ForgetTree. A batch's events reach the callback only after
 * the whole batch is decoded.
 */
#include "engine/core/directory_watcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vexa::core {
namespace {

// Attribute-only changes are deliberately absent: hot reload has nothing to do for them.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_MODIFY |
                                     IN_CLOSE_WRITE | IN_ONLYDIR | IN_EXCL_UNLINK;
constexpr std::size_t kBufferSize = 4096;
// Bounds the work of one Poll when changes keep arriving; the rest waits for the next.
constexpr int kMaxReadsPerPoll = 64;

// Joins relative paths: "a" plus "b.csv" gives "a/b.csv", while the empty root path plus "b.csv"
// gives "b.csv".
std::string Join(const std::string& base, const std::string& name) {
  if (base.empty()) return name;
  return base + "/" + name;
}

}  // namespace

DirectoryWatcher::~DirectoryWatcher() {
  for (auto& entry : entries_) {
    if (entry->fd >= 0) ::close(entry->fd);  // closing drops every inotify watch of the descriptor
  }
}

bool DirectoryWatcher::AddTree(Entry& entry, const std::string& relative, std::vector<FileChangeEvent>* found) {
  const std::string full = relative.empty() ? entry.directory : entry.directory + "/" + relative;
  const int wd = ::inotify_add_watch(entry.fd, full.c_str(), kWatchMask);
  if (wd < 0) return false;
  // inotify returns the existing descriptor for a directory already watched, so a rescan
  // overwrites the entry rather than adding a duplicate.
  entry.dirs[wd] = relative;

  std::error_code ec;
  std::filesystem::directory_iterator it(full, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string childRelative = Join(relative, name);
    // Contents that appeared before the new directory's watch existed.
    if (found != nullptr) found->push_back({entry.directory + "/" + childRelative, FileChangeKind::Added});
    std::error_code typeEc;
    // Symlinked directories are not descended into, so a link loop cannot recurse without end.
    if (it->is_directory(typeEc) && !it->is_symlink(typeEc)) AddTree(entry, childRelative, found);
  }
  return true;
}

void DirectoryWatcher::ForgetTree(Entry& entry, const std::string& relative) {
  const std::string prefix = relative + "/";
  for (auto it = entry.dirs.begin(); it != entry.dirs.end();) {
    // Matches the directory itself and everything below it; the "/" suffix keeps "ab" from
    // matching "a".
    if (it->second == relative || it->second.compare(0, prefix.size(), prefix) == 0) {
      ::inotify_rm_watch(entry.fd, it->first);
      it = entry.dirs.erase(it);
    } else {
      ++it;
    }
  }
}

bool DirectoryWatcher::Watch(const std::string& directory, Callback callback) {
  for (const auto& entry : entries_) {
    if (entry->directory == directory) return false;
  }
  auto entry = std::make_unique<Entry>();
  entry->directory = directory;
  entry->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (entry->fd < 0) return false;
  // The root has the empty relative path; files already present produce no events.
  if (!AddTree(*entry, "", nullptr)) {
    ::close(entry->fd);
    return false;
  }
  entry->callback = std::move(callback);
  entry->pending = true;
  entries_.push_back(std::move(entry));
  return true;
}

void DirectoryWatcher::Poll() {
  // By index: a callback may add watches while we walk.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i]->pending) PollEntry(i);
  }
}

void DirectoryWatcher::PollEntry(std::size_t index) {
  Entry& entry = *entries_[index];
  // Aligned because the kernel writes inotify_event records into this buffer.
  alignas(inotify_event) char buffer[kBufferSize];

  for (int reads = 0; reads < kMaxReadsPerPoll; ++reads) {
    const ssize_t n = ::read(entry.fd, buffer, sizeof(buffer));
    // An interrupted read is retried, though it still uses up one of this poll's reads.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // End of file or any other error silences this watch for good; Poll skips it from now on.
    if (n <= 0) {
      entry.pending = false;
      return;
    }

    std::vector<FileChangeEvent> events;
    bool overflow = false;
    std::size_t offset = 0;
    while (offset + sizeof(inotify_event) <= std::size_t(n)) {
      inotify_event header;
      std::memcpy(&header, buffer + offset, sizeof(header));
      const std::size_t recordSize = sizeof(inotify_event) + std::size_t(header.len);
      if (offset + recordSize > std::size_t(n)) break;
      const char* rawName = buffer + offset + sizeof(inotify_event);
      offset += recordSize;

      if (header.mask & IN_Q_OVERFLOW) {
        overflow = true;
        continue;
      }
      auto dir = entry.dirs.find(header.wd);
      // Events for a watch no longer in dirs, such as one dropped by ForgetTree, are discarded.
      if (dir == entry.dirs.end()) continue;
      if (header.mask & IN_IGNORED) {
        entry.dirs.erase(dir);
        continue;
      }
      if (header.len == 0) continue;  // about the watched directory itself
      // Names are NUL-padded up to len, so strnlen trims the padding.
      const std::string relative = Join(dir->second, std::string(rawName, strnlen(rawName, header.len)));
      const std::string path = entry.directory + "/" + relative;
      const bool isDir = (header.mask & IN_ISDIR) != 0;

      if (header.mask & (IN_CREATE | IN_MOVED_TO)) {
        events.push_back({path, FileChangeKind::Added});
        // For a new directory, this watches it and also reports what appeared inside it before the
        // watch existed.
        if (isDir) AddTree(entry, relative, &events);
      } else if (header.mask & (IN_DELETE | IN_MOVED_FROM)) {
        events.push_back({path, FileChangeKind::Removed});
        // A directory moved away must stop reporting under its old name.
        if (isDir && (header.mask & IN_MOVED_FROM)) ForgetTree(entry, relative);
      } else if (header.mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
        events.push_back({path, FileChangeKind::Modified});
      }
    }

    if (overflow) {
      // The burst is lost, but directories created during it still need watches.
      AddTree(entry, "", nullptr);
      // Skips delivery, so the ordinary events decoded from this batch are lost too.
      continue;
    }
    for (const FileChangeEvent& event : events) {
      if (entry.callback) entry.callback(event);
    }
  }
}

}  // namespace vexa::core
