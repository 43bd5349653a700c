// Damaged variants made after a file is written: header checksums,
// truncation and page damages. (Damages that need the writer's help, a
// zero-size long-value segment and unreadable catalog records, are made while
// writing.)
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "edbwriter/edb_bytes.h"
#include "edbwriter/edb_writer.h"

namespace tw_edbw {
namespace {

class RawFile {
 public:
  explicit RawFile(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
  }
  ~RawFile() { ::close(fd_); }
  Bytes Read(uint64_t offset, size_t size) {
    Bytes b(size, '\0');
    if (::pread(fd_, b.data(), size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size))
      throw std::runtime_error("cannot read " + path_);
    return b;
  }
  void Write(uint64_t offset, const Bytes& b) {
    if (::pwrite(fd_, b.data(), b.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(b.size()))
      throw std::runtime_error("cannot write " + path_);
  }
  void Truncate(uint64_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) throw std::runtime_error("cannot truncate " + path_);
  }

 private:
  std::string path_;
  int fd_;
};

bool LargePages(const Bytes& header) {
  const uint32_t revision = Get32(header, 232);
  const uint32_t page_size = Get32(header, 236);
  return revision >= 0x11 && page_size >= 16384;
}

void Reseal(Bytes& page) {
  Put32(page, 0, Xor32(reinterpret_cast<const uint8_t*>(page.data()) + 4, page.size() - 4, 0x89abcdef));
}

const TableLayout& TableOf(const Layout& layout, const std::string& name) {
  const TableLayout* t = layout.Find(name);
  if (!t) throw std::invalid_argument("damage names an unknown table: " + name);
  return *t;
}

// Points the child of the first node on `page_number` (a branch page) at `target`.
void RedirectFirstChild(RawFile& f, const Layout& layout, bool large, uint32_t page_number, uint32_t target) {
  const uint32_t ps = layout.page_size;
  const uint32_t hs = large ? 80 : 40;
  Bytes page = f.Read(static_cast<uint64_t>(page_number + 1) * ps, ps);
  const uint16_t off_word = Get16(page, ps - 6);
  const size_t value = hs + (off_word & (large ? 0x7fff : 0x1fff));
  const unsigned flags = large ? (static_cast<unsigned char>(page[value + 1]) >> 5) : (off_word >> 13);
  size_t pos = value;
  if (flags & 0x04) pos += 2;
  uint16_t local = Get16(page, pos);
  if (large && pos == value) local &= 0x1fff;
  pos += 2 + local;
  Put32(page, pos, target);
  Reseal(page);
  f.Write(static_cast<uint64_t>(page_number + 1) * ps, page);
}

}  // namespace

void ApplyDamage(const std::string& path, const Layout& layout, const Damage& d) {
  RawFile f(path);
  const uint32_t ps = layout.page_size;
  const Bytes header = f.Read(0, 2048);
  const bool large = LargePages(header);
  switch (d.kind) {
    case DamageKind::kPrimaryHeaderChecksum:
    case DamageKind::kBothHeaderChecksums: {
      Bytes h = header;
      h[0] = static_cast<char>(h[0] ^ 0x01);  // any other value fails the check
      f.Write(0, h);
      if (d.kind == DamageKind::kBothHeaderChecksums) f.Write(ps, h);
      break;
    }
    case DamageKind::kTruncate:
      f.Truncate(d.size);
      break;
    case DamageKind::kTagArrayPastPageEnd:
    case DamageKind::kTagValuePastPageEnd: {
      const TableLayout& t = TableOf(layout, d.table);
      const uint32_t page_number = t.records.leaf_pages.front();
      Bytes page = f.Read(static_cast<uint64_t>(page_number + 1) * ps, ps);
      const uint32_t hs = large ? 80 : 40;
      if (d.kind == DamageKind::kTagArrayPastPageEnd) {
        Put16(page, 34, static_cast<uint16_t>((ps - hs) / 4 + 1));
      } else {
        if (Get16(page, 34) < 2) throw std::invalid_argument("the page has no tag 1 to damage");
        Put16(page, ps - 8, static_cast<uint16_t>(large ? 0x7fff : 0x1fff));
      }
      Reseal(page);
      f.Write(static_cast<uint64_t>(page_number + 1) * ps, page);
      break;
    }
    case DamageKind::kChildPointsToAncestor: {
      const TableLayout& t = TableOf(layout, d.table);
      if (t.records.depth < 2) throw std::invalid_argument("the table's tree has no branch page");
      // A level-1 branch page pointing at the root makes a cycle through an
      // ancestor; with only the root above the leaves, the root points at itself.
      const uint32_t page_number = t.records.branch_pages.empty() ? t.records.root_page : t.records.branch_pages.front();
      RedirectFirstChild(f, layout, large, page_number, t.records.root_page);
      break;
    }
    case DamageKind::kZeroSizeLongValueSegment:
    case DamageKind::kCatalogTableEntry:
    case DamageKind::kCatalogColumnEntry:
    case DamageKind::kLongValueRootPageZero:
      break;  // made while writing
  }
}

}  // namespace tw_edbw
