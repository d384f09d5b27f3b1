#include "engine/core/native_save.h"

#include <cstring>

namespace vexa::gameplay {

namespace {

void AppendU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

void AppendU64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

// Reads little-endian fields; a read past the end yields 0 and parks the cursor
// at the end, a skip never passes the end.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

  std::uint32_t ReadU32() {
    if (Remaining() < 4) {
      pos_ = bytes_.size();
      return 0;
    }
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[pos_ + static_cast<std::size_t>(i)])) << (8 * i);
    }
    pos_ += 4;
    return v;
  }
  void Skip(std::size_t n) { pos_ += n < Remaining() ? n : Remaining(); }
  std::size_t Remaining() const { return bytes_.size() - pos_; }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string BuildNativeSave(std::string_view slot, std::int64_t timestamp, std::uint32_t entityCount) {
  std::string out;
  out.reserve(kNativeSaveSize);
  AppendU32(out, kSaveMagic);
  AppendU32(out, kSaveVersion);
  char name[64] = {};
  std::memcpy(name, slot.data(), slot.size() < 63 ? slot.size() : 63);
  out.append(name, sizeof(name));
  AppendU64(out, static_cast<std::uint64_t>(timestamp));
  const double extra = 0.0;
  std::uint64_t extraBits = 0;
  std::memcpy(&extraBits, &extra, sizeof(extra));
  AppendU64(out, extraBits);
  out.append(256, '\0');
  AppendU32(out, kSaveMagic);
  AppendU32(out, kSceneVersion);
  AppendU32(out, entityCount);
  return out;
}

NativeSaveContents ParseNativeSave(std::string_view bytes) {
  NativeSaveContents contents;
  Cursor cursor(bytes);
  const std::uint32_t magic = cursor.ReadU32();
  const std::uint32_t version = cursor.ReadU32();
  if (magic != kSaveMagic || version != kSaveVersion) {
    contents.status = NativeSaveContents::Status::BadFormat;
    return contents;
  }
  cursor.Skip(72);  // slot name and timestamp
  cursor.Skip(8);   // extra
  // The scene block sits after the 256 reserved bytes; a file too short to
  // hold it reads the magic as 0.
  if (cursor.Remaining() >= 260) {
    cursor.Skip(256);
    contents.sceneMagic = cursor.ReadU32();
  } else {
    cursor.Skip(cursor.Remaining());
  }
  if (contents.sceneMagic != kSaveMagic) {
    contents.status = NativeSaveContents::Status::BadSceneMagic;
    return contents;
  }
  contents.sceneVersion = cursor.ReadU32();
  contents.entityCount = cursor.ReadU32();
  contents.status = contents.entityCount > kMaxNativeSaveEntities ? NativeSaveContents::Status::TooManyEntities
                                                                  : NativeSaveContents::Status::Ok;
  return contents;
}

}  // namespace vexa::gameplay
