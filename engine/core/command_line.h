#pragma once
// The process command line.
//
// Parse runs on the main thread before any other thread exists (the process
// entry parses, and Engine::Initialize parses the same vector again); every
// later access is a read and needs no lock.
//
//   --key=value   option (the last occurrence of a key wins)
//   --word, -word flag (stored in order, duplicates kept)
//   anything else positional; argument 0 is never classified
//
// Keys and names are compared byte for byte, case-sensitive, untrimmed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexa::core {

class CommandLine {
 public:
  static CommandLine& Get();

  // Replaces everything held with the classification of argv[0..argc).
  void Parse(int argc, char** argv);

  bool HasFlag(std::string_view name) const;
  // The value of --key=value; an engaged empty string for "--key=".
  std::optional<std::string> GetOption(std::string_view key) const;

  const std::vector<std::string>& GetArgs() const { return args_; }
  const std::vector<std::string>& GetFlags() const { return flags_; }
  const std::vector<std::string>& GetPositionals() const { return positionals_; }
  const std::unordered_map<std::string, std::string>& GetOptions() const { return options_; }

 private:
  std::vector<std::string> args_;
  std::unordered_map<std::string, std::string> options_;
  std::vector<std::string> flags_;
  std::vector<std::string> positionals_;
};

// Reads an unsigned decimal option value the way strtoul does (leading blanks
// skipped, an optional '+', trailing non-digits ignored, no digits reading as 0),
// except that a value above `maxValue` or a negative one is reported as no value
// instead of wrapping: "4294967297" for a 32-bit option is out of range, not 1.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text,
                                           std::uint64_t maxValue = UINT32_MAX);

// "0.1.0"; the pointer stays valid for the life of the process.
const char* GetEngineVersionString();

}  // namespace vexa::core
