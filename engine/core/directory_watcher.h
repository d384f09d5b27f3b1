#pragma once
// Reports changes below watched directories, without a thread of its own.
//
// Usage: Watch() each directory once, then call Poll() once per frame on the
// thread that registered the watches; every change completed since the last
// poll is handed to the watch's callback inside Poll, one event at a time.
// Watches cover the whole subtree, including subdirectories created or moved
// in later. There is no way to drop a single watch; the destructor releases all.
//
// Linux: one non-blocking inotify descriptor per watch, one inotify watch per
// directory of the subtree. A burst that overflows the kernel queue delivers
// nothing for that read, as hot reload expects from a lost burst.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexa::core {

enum class FileChangeKind : std::uint8_t { Added = 0, Modified = 1, Removed = 2 };

struct FileChangeEvent {
  // The watched directory as given to Watch, "/", then the entry's path
  // relative to it ("/"-separated inside subdirectories).
  std::string path;
  FileChangeKind kind = FileChangeKind::Modified;
};

class DirectoryWatcher {
 public:
  using Callback = std::function<void(const FileChangeEvent&)>;

  DirectoryWatcher() = default;
  ~DirectoryWatcher();
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

  // False when the same directory string is already watched (no normalisation:
  // "a" and "a/" are different) or the directory cannot be watched.
  bool Watch(const std::string& directory, Callback callback);
  // Never blocks. A watch whose descriptor fails falls silent.
  void Poll();

 private:
  struct Entry {
    std::string directory;
    Callback callback;
    int fd = -1;
    bool pending = false;  // false once the descriptor failed: the watch is silent
    std::unordered_map<int, std::string> dirs;  // inotify watch -> path relative to `directory`
  };

  static bool AddTree(Entry& entry, const std::string& relative, std::vector<FileChangeEvent>* found);
  static void ForgetTree(Entry& entry, const std::string& relative);
  void PollEntry(std::size_t index);

  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace vexa::core
