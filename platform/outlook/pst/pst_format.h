// Shared vocabulary of the PST engine: little-endian byte access, the
// checksum and signature of pages and blocks, the block encodings, node and
// block identifiers, and the fixed sizes of the Unicode file format.
// Pure functions and constants; no I/O here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace pst {

using Bytes = std::vector<uint8_t>;
using Nid = uint32_t;
using Bid = uint64_t;

// Any failure of the engine: damaged structure, a write that did not reach
// the disk, an unsupported variant. The text says what and where.
class PstError : public std::runtime_error {
 public:
  explicit PstError(const std::string& what) : std::runtime_error(what) {}
};

// ---- fixed sizes of the Unicode format ----
constexpr uint64_t kHeaderSize = 564;
constexpr uint64_t kPageSize = 512;
constexpr uint64_t kBlockUnit = 64;
constexpr uint64_t kMaxBlockSize = 8192;
constexpr uint32_t kMaxBlockData = 8176;       // 8192 minus the 16-byte trailer
constexpr uint64_t kDListOffset = 0x4200;
// The header's byte saying whether the allocation maps may be trusted; a
// reader finding them not valid rebuilds them from the B-trees.
constexpr size_t kAMapValidOffset = 248;
constexpr uint8_t kAMapNotValid = 0;
constexpr uint8_t kAMapValid = 2;
constexpr uint64_t kFirstAMapOffset = 0x4400;
constexpr uint64_t kAMapCoverage = 253952;      // 496 bytes * 8 bits * 64 bytes
constexpr uint32_t kAMapBits = 496 * 8;
constexpr uint32_t kMaxHeapAlloc = 3580;        // largest heap item, else a subnode
constexpr uint32_t kXBlockMaxEntries = 1021;    // (8176 - 8) / 8
constexpr uint32_t kSlBlockMaxEntries = 340;    // (8176 - 8) / 24
constexpr uint32_t kSiBlockMaxEntries = 510;    // (8176 - 8) / 16

// Page types (trailer ptype).
constexpr uint8_t kPtypeBBT = 0x80;
constexpr uint8_t kPtypeNBT = 0x81;
constexpr uint8_t kPtypeFMap = 0x82;
constexpr uint8_t kPtypePMap = 0x83;
constexpr uint8_t kPtypeAMap = 0x84;
constexpr uint8_t kPtypeFPMap = 0x85;
constexpr uint8_t kPtypeDL = 0x86;

// Node types (low 5 bits of a node id).
enum NidType : uint32_t {
  kNidTypeHid = 0x00,
  kNidTypeInternal = 0x01,
  kNidTypeNormalFolder = 0x02,
  kNidTypeSearchFolder = 0x03,
  kNidTypeNormalMessage = 0x04,
  kNidTypeAttachment = 0x05,
  kNidTypeSearchUpdateQueue = 0x06,
  kNidTypeSearchCriteria = 0x07,
  kNidTypeAssocMessage = 0x08,
  kNidTypeContentsTableIndex = 0x0A,
  kNidTypeReceiveFolderTable = 0x0B,
  kNidTypeOutgoingQueueTable = 0x0C,
  kNidTypeHierarchyTable = 0x0D,
  kNidTypeContentsTable = 0x0E,
  kNidTypeAssocContentsTable = 0x0F,
  kNidTypeSearchContentsTable = 0x10,
  kNidTypeAttachmentTable = 0x11,
  kNidTypeRecipientTable = 0x12,
  kNidTypeSearchTableIndex = 0x13,
  kNidTypeLtp = 0x1F,
};
inline uint32_t NidTypeOf(Nid nid) { return nid & 0x1F; }
inline uint32_t NidIndexOf(Nid nid) { return nid >> 5; }
inline Nid MakeNid(uint32_t type, uint32_t index) { return (index << 5) | (type & 0x1F); }

// Special node ids a store always has.
constexpr Nid kNidMessageStore = 0x21;
constexpr Nid kNidNameToIdMap = 0x61;
constexpr Nid kNidNormalFolderTemplate = 0xA1;
constexpr Nid kNidSearchFolderTemplate = 0xC1;
constexpr Nid kNidRootFolder = 0x122;
constexpr Nid kNidSearchManagementQueue = 0x1E1;
constexpr Nid kNidSearchActivityList = 0x201;
constexpr Nid kNidReserved1 = 0x241;
constexpr Nid kNidSearchDomainObject = 0x261;
constexpr Nid kNidSearchGathererQueue = 0x281;
constexpr Nid kNidSearchGathererDescriptor = 0x2A1;
constexpr Nid kNidReserved2 = 0x2E1;
constexpr Nid kNidReserved3 = 0x301;
constexpr Nid kNidSearchGathererFolderQueue = 0x321;
constexpr Nid kNidHierarchyTableTemplate = 0x60D;
constexpr Nid kNidContentsTableTemplate = 0x60E;
constexpr Nid kNidAssocContentsTableTemplate = 0x60F;
constexpr Nid kNidSearchContentsTableTemplate = 0x610;
constexpr Nid kNidSmpTemplate = 0x64F;
constexpr Nid kNidTombstoneTableTemplate = 0x66F;
constexpr Nid kNidAttachmentTableTemplate = 0x671;
constexpr Nid kNidRecipientTableTemplate = 0x692;
constexpr Nid kNidSubnodeAttachmentTable = 0x671;
constexpr Nid kNidSubnodeRecipientTable = 0x692;

// A block id's bit 1 marks an internal block (data tree or subnode tree),
// which is never encoded; bit 0 is reserved and always clear.
inline bool IsInternalBid(Bid bid) { return (bid & 2) != 0; }

// ---- little-endian access; callers have checked the bounds ----
inline uint16_t Rd16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Rd32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t Rd64(const uint8_t* p) { return uint64_t(Rd32(p)) | (uint64_t(Rd32(p + 4)) << 32); }
inline void Wr16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void Wr32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void Wr64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void Put16(Bytes& b, uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
inline void Put32(Bytes& b, uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); }
inline void Put64(Bytes& b, uint64_t v) { for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i))); }

// A bounds-checked read-only view over bytes of the file. Every read of
// untrusted structure goes through one; a read past the end throws PstError.
class View {
 public:
  View() = default;
  View(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit View(const Bytes& b) : data_(b.data()), size_(b.size()) {}
  size_t size() const { return size_; }
  const uint8_t* data() const { return data_; }
  void Need(size_t offset, size_t count, const char* what) const {
    if (offset > size_ || count > size_ - offset)
      throw PstError(std::string("structure runs past its end: ") + what);
  }
  uint8_t U8(size_t off) const { Need(off, 1, "u8"); return data_[off]; }
  uint16_t U16(size_t off) const { Need(off, 2, "u16"); return Rd16(data_ + off); }
  uint32_t U32(size_t off) const { Need(off, 4, "u32"); return Rd32(data_ + off); }
  uint64_t U64(size_t off) const { Need(off, 8, "u64"); return Rd64(data_ + off); }
  View Sub(size_t off, size_t count) const { Need(off, count, "sub-range"); return View(data_ + off, count); }
  Bytes Copy(size_t off, size_t count) const {
    Need(off, count, "copy");
    return Bytes(data_ + off, data_ + off + count);
  }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// CRC of pages, blocks and the header (seed 0, no inversion).
uint32_t PstCrc(const uint8_t* data, size_t size);
// The same, byte at a time (the reference the fast version is tested against).
uint32_t PstCrcPlain(const uint8_t* data, size_t size);

// Signature of a page or block: its file offset folded with its id.
inline uint16_t ComputeSig(uint64_t ib, uint64_t bid) {
  ib ^= bid;
  return uint16_t(uint16_t(ib >> 16) ^ uint16_t(ib));
}

// Block encodings (header bCryptMethod).
enum class Crypt : uint8_t { None = 0, Permute = 1, Cyclic = 2 };
void EncodePermute(uint8_t* data, size_t size);
void DecodePermute(uint8_t* data, size_t size);

inline uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }
// Size a block of cb data bytes takes on disk, trailer included.
inline uint64_t BlockDiskSize(uint32_t cb) { return AlignUp(uint64_t(cb) + 16, kBlockUnit); }

}  // namespace pst
