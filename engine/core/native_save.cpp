#include "engine/core/native_save.h"

#include <cstring>

#include "engine/core/little_endian.h"

namespace vexa::gameplay {

namespace {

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
    const auto v = core::LoadLE<std::uint32_t>(bytes_.data() + pos_);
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
  core::AppendLE<std::uint32_t>(out, kSaveMagic);
  core::AppendLE<std::uint32_t>(out, kSaveVersion);
  char name[64] = {};
  std::memcpy(name, slot.data(), slot.size() < 63 ? slot.size() : 63);
  out.append(name, sizeof(name));
  core::AppendLE<std::uint64_t>(out, static_cast<std::uint64_t>(timestamp));
  const double extra = 0.0;
  std::uint64_t extraBits = 0;
  std::memcpy(&extraBits, &extra, sizeof(extra));
  core::AppendLE<std::uint64_t>(out, extraBits);
  out.append(256, '\0');
  core::AppendLE<std::uint32_t>(out, kSaveMagic);
  core::AppendLE<std::uint32_t>(out, kSceneVersion);
  core::AppendLE<std::uint32_t>(out, entityCount);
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
