#pragma once
// The native save file: a fixed 356-byte little-endian image written when no
// save backend is installed. It records a header and the world's entity count,
// not entity contents.
//
//   offset size field
//        0    4 magic 'VEXA' (u32 0x56455841, so the file starts "AXEV")
//        4    4 version, 1
//        8   64 slot name, at most 63 bytes, NUL-padded   } one SaveSlotInfo
//       72    8 timestamp, i64 seconds since 1970 UTC      }
//       80    8 extra, f64 0.0                             }
//       88  256 reserved, zero                             }
//      344    4 scene magic, 'VEXA'
//      348    4 scene version, 1
//      352    4 entity count, u32
//
// `ParseNativeSave` reads untrusted bytes through a bounded cursor: fields past
// the end read as 0, so a file that ends early is read as far as it goes.

#include <cstdint>
#include <string>
#include <string_view>

namespace vexa::gameplay {

inline constexpr std::uint32_t kSaveMagic = 0x56455841u;  // 'VEXA', V most significant
inline constexpr std::uint32_t kSaveVersion = 1;
inline constexpr std::uint32_t kSceneVersion = 1;
inline constexpr std::size_t kNativeSaveSize = 356;
// A damaged file must not make a load create billions of entities; a real
// native save never records more live entities than this.
inline constexpr std::uint32_t kMaxNativeSaveEntities = 1u << 20;

std::string BuildNativeSave(std::string_view slot, std::int64_t timestamp, std::uint32_t entityCount);

struct NativeSaveContents {
  enum class Status { Ok, BadFormat, BadSceneMagic, TooManyEntities };
  Status status = Status::BadFormat;
  std::uint32_t sceneMagic = 0;    // as read (0 when the file ended first)
  std::uint32_t sceneVersion = 0;  // as read
  std::uint32_t entityCount = 0;   // as read
};

NativeSaveContents ParseNativeSave(std::string_view bytes);

}  // namespace vexa::gameplay
