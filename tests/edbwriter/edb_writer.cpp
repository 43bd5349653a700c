// The writer's engine: pages, streaming B-trees, records, long values, the
// catalog and the headers. See edb_writer.h for what it lays out.
//
// Page (all little-endian; "large" pages are 16 KiB and up from revision 0x11):
//   0   4  checksum: XOR-32 of bytes 4..end, seeded 0x89abcdef
//   8   8  database time
//   16  4  previous page (leaves only)    20  4  next page (leaves only)
//   24  4  owning object                  28  2  free bytes
//   32  2  end of the value area          34  2  number of tags
//   36  4  page flags (1 root, 2 leaf, 4 parent, 0x20 space tree, 0x40 index,
//          0x80 long values, 0x800 record format of revisions after 2)
//   The header is 40 bytes (80 on large pages); values follow it, tags are
//   stored backwards from the page end: tag i is the u16 size at end-4i-4 and
//   the u16 offset (from the header's end) at end-4i-2. On small pages the top
//   3 bits of the offset word are the value's flags (4: common key); on large
//   pages they sit in the top 3 bits of the value's second byte.
//   Value 0 is the page's own: the 16-byte root header on a root page, the key
//   that other values share a prefix with elsewhere.
//   A node: [u16 common key size] u16 local key size, local key, data. A
//   branch node's data is the u32 child page; its key is the first key of the
//   next child, and the last node of a branch page has an empty key.
//
// Record (the data of a leaf of a table's tree):
//   0 1 last fixed column present  1 1 last variable column present (127: none)
//   2 2 offset of the variable-size entries
//   4 . fixed columns in identifier order (space usage bytes each, 0x2a filler
//       for a null one), then a null-bit array, one bit per fixed column up to
//       the last present (set: null; bits past it set too)
//   . . u16 end offset per variable identifier (bit 15: null), then their data
//   . . tagged data: indexed (u16 identifier, u16 offset; offset of the first
//       = size of the array; 0x4000: a flags byte leads the value on small
//       pages, every value has one on large pages) or, for revision 2 and
//       older, linear (u16 identifier, u16 size; 0x8000: a flags byte leads)
//
// Long values: leaves keyed by the big-endian identifier (8 bytes: reference
// count, size) and by identifier + big-endian byte offset (the segments).
#include "edbwriter/edb_writer.h"

#include "edbwriter/edb_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

namespace tw_edbw {

// ------------------------------------------------------------------ values

uint32_t FixedSizeOfType(uint32_t type) {
  // Zero stands for a type without a fixed size, and callers depend on it: Schema::Build refuses a
  // fixed column when neither its space usage nor this function gives a size.
  switch (type) {
    case kBoolean: case kByte: return 1;
    case kShort: case kUShort: return 2;
    case kLong: case kULong: case kFloat: return 4;
    case kCurrency: case kDouble: case kDateTime: case kLongLong: return 8;
    case kGuid: return 16;
    default: return 0;
  }
}

namespace {

// The argument's type decides the width, so callers cast first: a uint16_t gives two bytes, a
// uint32_t four. The bytes are copied from memory as they lie, which makes the result
// little-endian on a little-endian host.
template <typename T>
Bytes LittleEndian(T v) {
  Bytes b(sizeof(T), '\0');
  std::memcpy(b.data(), &v, sizeof(T));
  return b;
}

void Append16(Bytes& b, uint16_t v) { b += LittleEndian(v); }
void Append32(Bytes& b, uint32_t v) { b += LittleEndian(v); }
// Keys are written big-endian so that comparing them byte by byte gives numeric order: 258 becomes
// 00 00 01 02 and sorts after 255, 00 00 00 ff.
void AppendBE32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

Value PlainValue(Bytes data) {
  Value v;
  v.data = std::move(data);
  return v;
}

}  // namespace

// Like the modifiers below, this changes a copy, so calls can be chained and the value they start
// from stays as it was. A segment size of 0 makes StoreLongValue use the largest segment that fits
// a page.
Value Value::Long(uint32_t bytes_per_segment) const {
  Value v = *this;
  v.kind = Kind::kLong;
  v.segment_size = bytes_per_segment;
  return v;
}
Value Value::SevenBit() const {
  Value v = *this;
  v.compression = Compression::kSevenBit;
  return v;
}
Value Value::Lzxpress() const {
  Value v = *this;
  v.compression = Compression::kLzxpress;
  return v;
}
// The byte given here replaces the one Store works out, while the stored data stays encoded as the
// value's kind and compression ask. AddRow accepts it for tagged columns only.
Value Value::WithFlags(uint8_t flags_byte) const {
  Value v = *this;
  v.flags_override = flags_byte;
  return v;
}

// True is stored as 0xff, not as 1.
Value Bool(bool v) { return PlainValue(Bytes(1, v ? '\xff' : '\0')); }
Value U8(uint8_t v) { return PlainValue(LittleEndian(v)); }
Value I16(int16_t v) { return PlainValue(LittleEndian(v)); }
Value U16(uint16_t v) { return PlainValue(LittleEndian(v)); }
Value I32(int32_t v) { return PlainValue(LittleEndian(v)); }
Value U32(uint32_t v) { return PlainValue(LittleEndian(v)); }
Value I64(int64_t v) { return PlainValue(LittleEndian(v)); }
Value Currency(int64_t v) { return PlainValue(LittleEndian(v)); }
Value F32(float v) { return PlainValue(LittleEndian(v)); }
Value F64(double v) { return PlainValue(LittleEndian(v)); }
Value FileTime(uint64_t v) { return PlainValue(LittleEndian(v)); }
// The bytes are stored in the order given; no field of the GUID is swapped.
Value Guid(const Bytes& sixteen_bytes) {
  if (sixteen_bytes.size() != 16) throw std::invalid_argument("a GUID is 16 bytes");
  return PlainValue(sixteen_bytes);
}
Value Bin(Bytes bytes) { return PlainValue(std::move(bytes)); }
Value Ansi(std::string text) { return PlainValue(std::move(text)); }
// Works on code units, low byte first: "A" becomes 41 00, and a character outside the basic plane
// keeps its two surrogates, four bytes in all.
Value Utf16(const std::u16string& text) {
  Bytes b;
  b.reserve(text.size() * 2);
  for (char16_t c : text) Append16(b, static_cast<uint16_t>(c));
  return PlainValue(std::move(b));
}
// Takes just the raw data of each item; an item's own kind, compression and flags are dropped.
// Compression asked for on the resulting value is applied by Store to the first item.
Value Multi(std::vector<Value> items) {
  Value v;
  v.kind = Value::Kind::kMulti;
  for (auto& item : items) v.items.push_back(std::move(item.data));
  return v;
}

// The first table of that name wins, and null means there is none. The pointer leads into the
// database's own list, so it lasts no longer than that list stays unchanged.
Table* Database::FindTable(const std::string& name) {
  for (auto& t : tables)
    if (t.name == name) return &t;
  return nullptr;
}

// Null for a table that was not written. The pointer belongs to this layout and must not outlive
// it.
const TableLayout* Layout::Find(const std::string& name) const {
  for (const auto& t : tables)
    if (t.name == name) return &t;
  return nullptr;
}

// Words are put together byte by byte, so the result does not depend on the host's byte order. Up
// to three bytes left after the last whole word are ignored. Example: 01 00 00 00 02 00 00 00 with
// an initial value of 0 gives 3.
uint32_t Xor32(const uint8_t* data, size_t size, uint32_t initial_value) {
  uint32_t x = initial_value;
  for (size_t i = 0; i + 4 <= size; i += 4)
    x ^= static_cast<uint32_t>(data[i]) | (static_cast<uint32_t>(data[i + 1]) << 8) |
         (static_cast<uint32_t>(data[i + 2]) << 16) | (static_cast<uint32_t>(data[i + 3]) << 24);
  return x;
}

// ------------------------------------------------------------------ engine

namespace {

// These bits are combined. A tree that fits one page has a root that is also its leaf (1 | 2 = 3);
// once it grows, the root is a parent page instead (1 | 4 = 5).
constexpr uint32_t kPageRoot = 0x0001;
constexpr uint32_t kPageLeaf = 0x0002;
constexpr uint32_t kPageParent = 0x0004;
constexpr uint32_t kPageSpaceTree = 0x0020;
constexpr uint32_t kPageIndex = 0x0040;
constexpr uint32_t kPageLongValue = 0x0080;
constexpr uint32_t kPageNewRecordFormat = 0x0800;

// A value of the 3-bit flags field, shifted into place by BuildPage: 4 << 13 = 0x8000 in a small
// page's offset word, 4 << 5 = 0x80 in the second byte of a large page's value.
constexpr uint8_t kValueCommonKey = 0x04;

// The objects every database has, as the real engine numbers them.
constexpr uint32_t kObjDatabase = 1;
constexpr uint32_t kObjCatalog = 2;
constexpr uint32_t kObjShadow = 3;
constexpr uint32_t kObjCatalogNameIndex = 4;
constexpr uint32_t kObjCatalogRootIndex = 5;
constexpr uint32_t kObjObjids = 6;
constexpr uint32_t kObjLocales = 7;
// Tables, secondary indexes and long-value trees draw their numbers from one counter that starts
// here. Finish also uses this bound to tell user tables' catalog entries from the system ones.
constexpr uint32_t kFirstUserObject = 8;

// The type is the second part of a catalog key, so these numbers also set the order within one
// table: its own entry, then columns, indexes, long values and callback.
constexpr uint16_t kCatalogTable = 1, kCatalogColumn = 2, kCatalogIndex = 3, kCatalogLongValue = 4,
                   kCatalogCallback = 5;

struct Node {
  Bytes key;
  Bytes data;
};

// The 16 bytes of a root page's value 0: pages owned at creation, the parent
// object's root page, whether space is kept in space trees, and the first of
// the two space-tree pages.
Bytes RootHeader(uint32_t initial_pages, uint32_t parent_page, bool space_trees, uint32_t space_tree_page) {
  // Four 32-bit words. RootHeader(20, 1, true, 5) gives 20, 1, 1, 5; without space trees the last
  // two are both 0 and space_tree_page is ignored.
  Bytes b;
  Append32(b, initial_pages);
  Append32(b, parent_page);
  Append32(b, space_trees ? 1 : 0);
  Append32(b, space_trees ? space_tree_page : 0);
  return b;
}

// The catalog's (and MSysObjids') key encoding: 0x7f, then the value
// big-endian with its sign bit flipped, per key column.
void AppendKeyColumn32(Bytes& key, uint32_t v) {
  // Flipping the sign bit makes byte order agree with signed order: -1 becomes 7f ff ff ff and
  // sorts before 0, which becomes 80 00 00 00. With the lead byte, 2 is stored as 7f 80 00 00 02.
  key.push_back('\x7f');
  AppendBE32(key, v ^ 0x80000000u);
}
// Gives 13 bytes: table, type, identifier. Column 1 (type 2) of object 8 has the key 7f 80 00 00
// 08 7f 80 02 7f 80 00 00 01. The type takes two bytes, with the sign flip done on bit 15.
Bytes CatalogKey(uint32_t objid_table, uint16_t type, uint32_t id) {
  Bytes key;
  AppendKeyColumn32(key, objid_table);
  key.push_back('\x7f');
  const uint16_t t = type ^ 0x8000;
  key.push_back(static_cast<char>(t >> 8));
  key.push_back(static_cast<char>(t & 0xff));
  AppendKeyColumn32(key, id);
  return key;
}

// Owns the file descriptor and hands out page numbers. Writes go to explicit positions, so pages
// can be written in any order; this is what lets a root be numbered before its tree exists and
// written after all its children.
class PageFile {
 public:
  // An existing file at the path is emptied at once, before anything is known about the data to
  // come.
  PageFile(const std::string& path, const Options& o) : options_(o), path_(path) {
    fd_ = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  }
  // Reached with an open descriptor when writing was given up before Close. The result of close is
  // ignored here because a destructor must not throw; Close is the path that reports it.
  ~PageFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Only counts; nothing is written. The first number is 1, which leaves 0 free to mean "no page"
  // in sibling links and in Level::page_number.
  uint32_t Allocate() { return ++last_page_; }
  uint32_t last_page() const { return last_page_; }
  const Options& options() const { return options_; }

  void WriteAt(uint64_t offset, const Bytes& bytes) {
    size_t done = 0;
    // pwrite may take fewer bytes than it was given, so the loop goes on from what was really
    // written. A call interrupted by a signal is repeated, and other errors end the write with an
    // exception.
    while (done < bytes.size()) {
      const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
      }
      done += static_cast<size_t>(n);
    }
  }
  void WritePage(uint32_t page_number, const Bytes& page) {
    // Two header pages come before page 1, so page 1 of a 4 KiB file begins at 8192. The cast
    // widens the number before the multiplication; without it, offsets past 4 GiB would wrap.
    WriteAt(static_cast<uint64_t>(page_number + 1) * options_.page_size, page);
  }
  void Close() {
    if (fd_ >= 0 && ::close(fd_) != 0) {
      // Cleared before throwing, so that the destructor does not close the same descriptor a
      // second time.
      fd_ = -1;
      throw std::runtime_error("cannot close " + path_);
    }
    fd_ = -1;
  }

 private:
  Options options_;
  std::string path_;
  int fd_ = -1;
  uint32_t last_page_ = 0;
};

uint32_t HeaderSize(const Options& o) { return o.LargePages() ? 80 : 40; }

// Bytes a page offers to values and tags: what follows the header, and no
// more than a tag's offset field reaches (13 bits on small pages, so a
// 16 KiB page of an older revision uses only its first 8 KiB).
uint32_t UsableBytes(const Options& o) {
  // A 4 KiB page offers 4096 - 40 = 4056 bytes and an 8 KiB page 8152. A 16 KiB page in the small
  // format would have 16344 and is cut to 8191.
  return std::min<uint32_t>(o.page_size - HeaderSize(o), o.LargePages() ? 0x7fff : 0x1fff);
}

uint32_t ExtraPageFlags(const Options& o, uint32_t page_number) {
  // A mode of 1 sets the flag on every page and -1 sets it on even pages from revision 0x6e on;
  // other modes leave it off.
  const int mode = o.page_flag_0x10000;
  if (mode == 1) return 0x10000;
  if (mode == -1 && o.format_revision >= 0x6e && page_number % 2 == 0) return 0x10000;
  return 0;
}

// What BuildPage needs for one page. The nodes are borrowed and must stay alive until it returns;
// a null pointer gives a page that holds value 0 alone.
struct PageSpec {
  uint32_t page_number = 0;
  uint32_t previous = 0, next = 0;
  uint32_t object_id = 0;
  uint32_t flags = 0;
  Bytes value0;
  const std::vector<Node>* nodes = nullptr;
  bool use_common_keys = true;  // never on root pages
};

size_t CommonPrefix(const Bytes& a, const Bytes& b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Works in three steps: it turns value 0 and the nodes into byte strings, lays the values upward
// from the header while the tags grow downward from the page end, and then fills in the header
// fields, which depend on the final offset and tag count.
Bytes BuildPage(const Options& o, const PageSpec& spec) {
  const uint32_t ps = o.page_size;
  const uint32_t hs = HeaderSize(o);
  const bool large = o.LargePages();
  Bytes page(ps, '\0');
  std::vector<std::pair<Bytes, uint8_t>> values;
  values.emplace_back(spec.value0, 0);
  if (spec.nodes) {
    for (const Node& n : *spec.nodes) {
      Bytes v;
      uint8_t flags = 0;
      size_t common = spec.use_common_keys ? CommonPrefix(n.key, spec.value0) : 0;
      // Sharing a prefix costs a two-byte size field, so it pays from three bytes on. With value 0
      // = 00 00 00 01, the key 00 00 00 05 shares three bytes and is stored as 03 00, 01 00, 05:
      // five bytes in place of six.
      if (common > 2) {
        flags = kValueCommonKey;
        Append16(v, static_cast<uint16_t>(common));
      } else {
        // A prefix too short to share has to be written out in full, so the local key starts at
        // byte 0 again.
        common = 0;
      }
      Append16(v, static_cast<uint16_t>(n.key.size() - common));
      v.append(n.key, common, Bytes::npos);
      v += n.data;
      values.emplace_back(std::move(v), flags);
    }
  }
  // The largest number an offset or size field can carry: 15 bits on large pages, 13 on small
  // ones, whose upper three bits are used otherwise.
  const uint32_t mask = large ? 0x7fff : 0x1fff;
  size_t offset = 0;
  const size_t ntags = values.size();
  for (size_t i = 0; i < ntags; ++i) {
    Bytes& v = values[i].first;
    const uint8_t flags = values[i].second;
    // A value must stay within reach of the offset field and must end before the tag array.
    // TreeBuilder closes its pages by the same limits, so arriving here means its size accounting
    // and this layout disagree; hence a logic_error.
    if (offset + v.size() > mask || hs + offset + v.size() > ps - 4 * ntags)
      throw std::logic_error("page overflow while laying out values");
    if (large && flags) {
      if (v.size() < 2) throw std::logic_error("short value on a large page");
      // The first two bytes of a flagged value are the common key size, whose upper byte has room
      // for the flags: a size of 3, stored as 03 00, becomes 03 80.
      v[1] = static_cast<char>(static_cast<unsigned char>(v[1]) | (flags << 5));
    }
    std::memcpy(page.data() + hs + offset, v.data(), v.size());
    // Tag 0 takes the last four bytes of the page, tag 1 the four before it, and so on.
    const size_t tag_pos = ps - 4 * i - 4;
    uint16_t size_word = static_cast<uint16_t>(v.size());
    // Fills the three size bits that a 13-bit size leaves over with a pattern that changes by tag:
    // tag 1 gets 0x2000, tag 7 gets 0xe000, tag 8 none. A reader has to mask them off. Tag 0 is
    // left without them.
    if (o.stray_tag_size_bits && !large && i > 0) size_word = static_cast<uint16_t>(size_word | ((i * 0x2000) & 0xe000));
    Put16(page, tag_pos, size_word);
    uint16_t off_word = static_cast<uint16_t>(offset);
    if (!large) off_word = static_cast<uint16_t>(off_word | (flags << 13));
    Put16(page, tag_pos + 2, off_word);
    offset += v.size();
  }
  Put32(page, 4, 0);
  Put32(page, 8, 1);  // database time
  Put32(page, 16, spec.previous);
  Put32(page, 20, spec.next);
  Put32(page, 24, spec.object_id);
  // What lies between the values and the tags. A 4 KiB page with only a root header has 4096 - 40
  // - 16 - 4 = 4036 free bytes.
  Put16(page, 28, static_cast<uint16_t>(ps - hs - offset - 4 * ntags));
  Put16(page, 32, static_cast<uint16_t>(offset));
  Put16(page, 34, static_cast<uint16_t>(ntags));
  Put32(page, 36, spec.flags | ExtraPageFlags(o, spec.page_number));
  // Has to be the last change to the page, because it covers every byte after itself. Code that
  // alters a page later must compute it again.
  Put32(page, 0, Xor32(reinterpret_cast<const uint8_t*>(page.data()) + 4, ps - 4, 0x89abcdef));
  return page;
}

uint32_t BaseFlags(const Options& o) { return o.format_revision > 2 ? kPageNewRecordFormat : 0; }

// Builds one B-tree bottom-up from leaves given in key order, keeping one
// open page per level. The root goes to a page reserved beforehand.
class TreeBuilder {
 public:
  // The caller reserves the root page, so other pages and the catalog can name the tree before it
  // is complete. The builder starts with the leaf level alone; levels above are added when a page
  // below them is closed.
  TreeBuilder(PageFile& file, uint32_t object_id, uint32_t root_page, uint32_t kind_flags, Bytes root_header)
      : file_(file), kind_flags_(kind_flags), root_header_(std::move(root_header)) {
    layout_.object_id = object_id;
    layout_.root_page = root_page;
    levels_.emplace_back();
  }

  // Keys must come in ascending byte order. This is not checked here; the tree is laid out in the
  // order of the calls. The counter counts entries, not leaf pages.
  void Add(Bytes key, Bytes data) {
    ++layout_.number_of_leaves;
    AddAt(0, std::move(key), std::move(data));
  }

  // Goes from the leaves upward and closes the page still open on each level, handing it to the
  // level above, until it meets a top level that never closed a page: that one becomes the root.
  // The size is read again on each turn because AddAt can add levels on the way. Call it once,
  // after the last Add.
  TreeLayout Finish() {
    for (size_t level = 0; level < levels_.size(); ++level) {
      // A single-page tree stops here at once with depth 1, its root being its only leaf. A level
      // that closed a page has several, so it needs a parent and cannot be the root.
      if (level + 1 == levels_.size() && levels_[level].pages_closed == 0) {
        WriteLevelPage(level, layout_.root_page, true, 0);
        layout_.depth = static_cast<int>(level) + 1;
        if (level == 0) layout_.leaf_pages.push_back(layout_.root_page);
        break;
      }
      Level& l = levels_[level];
      const uint32_t number = l.page_number ? l.page_number : file_.Allocate();
      WriteLevelPage(level, number, false, 0);
      Bytes child;
      Append32(child, number);
      // The last child of a level has no next child whose first key could be named, so it goes up
      // with an empty key.
      AddAt(level + 1, Bytes(), std::move(child));
    }
    return layout_;
  }

  const TreeLayout& layout() const { return layout_; }

 private:
  // The page being filled on one level. Only this page is held in memory; closed pages are already
  // in the file.
  struct Level {
    std::vector<Node> nodes;
    size_t bytes = 0;        // node bytes without common keys, tags included
    uint32_t page_number = 0;  // 0: not yet numbered
    uint32_t previous = 0;
    int pages_closed = 0;
  };

  // Whether the open page ends up as the root is unknown until Finish, so the larger of the two
  // possible values 0 is set aside, plus its tag. With 4 KiB pages and 4-byte keys that leaves
  // 4056 - 20 = 4036 bytes, enough for 36 nodes of 110 bytes.
  size_t Capacity(const Node& first) const {
    // Value 0 is either the root header or the page's first key.
    const size_t value0 = std::max<size_t>(root_header_.size(), first.key.size()) + 4;
    return UsableBytes(file_.options()) - value0;
  }

  void AddAt(size_t level, Bytes key, Bytes data) {
    // Key size field, key, data and tag. Savings from shared prefixes are not counted, so the sum
    // is never below what BuildPage uses. It is taken before key and data are moved from.
    const size_t node_bytes = 2 + key.size() + data.size() + 4;
    {
      const Level& l = levels_[level];
      const size_t cap = Capacity(l.nodes.empty() ? Node{key, {}} : l.nodes.front());
      // On an empty page there is nothing to close to make room, so a node this large cannot be
      // stored at all.
      if (l.nodes.empty() && node_bytes > cap) throw std::invalid_argument("a record does not fit in a page");
      // The node does not fit beside those already there: the open page is written and passed to
      // the parent level, and the node starts the next page.
      if (!l.nodes.empty() && l.bytes + node_bytes > cap) {
        Bytes separator;
        if (level == 0) {
          // The parent's node for the closed leaf carries the first key of the next page, which is
          // the key now being added. If keys 1 to 36 fill a leaf and 37 arrives, the parent gets
          // key 37 with the closed page's number.
          separator = key;
        } else {
          // On a branch page the last node's key already names the first key of the next page, so
          // it moves up as the separator and is left empty here, as the format wants for the last
          // node.
          separator = std::move(levels_[level].nodes.back().key);
          levels_[level].nodes.back().key.clear();
        }
        Level& cur = levels_[level];
        const uint32_t closed = cur.page_number ? cur.page_number : file_.Allocate();
        // The next page gets its number before the closed one is written, because the closed leaf
        // links to it. With the root reserved at 20, the first close takes 21 for the full page
        // and 22 for the next; the second close writes 22 and takes 23.
        const uint32_t next = file_.Allocate();
        WriteLevelPage(level, closed, false, next);
        Level& again = levels_[level];
        // Kept for the backward link of the page that now begins.
        again.previous = closed;
        again.page_number = next;
        again.nodes.clear();
        again.bytes = 0;
        again.pages_closed++;
        // The parent level must exist before the call below adds to it. Its presence also means
        // that this level is no longer the top, so Finish will not make a root of it.
        if (level + 1 == levels_.size()) levels_.emplace_back();
        Bytes child;
        Append32(child, closed);
        // May close the parent's page in turn, and so on upward.
        AddAt(level + 1, std::move(separator), std::move(child));
      }
    }
    // Looked up again on purpose: the emplace_back above, here or in the nested call, can move the
    // levels in memory and leave older references dangling.
    Level& l = levels_[level];
    l.bytes += node_bytes;
    l.nodes.push_back(Node{std::move(key), std::move(data)});
  }

  // Writes the level's open page but leaves its nodes in place; AddAt resets the level afterwards.
  void WriteLevelPage(size_t level, uint32_t number, bool root, uint32_t next) {
    Level& l = levels_[level];
    PageSpec spec;
    spec.page_number = number;
    spec.object_id = layout_.object_id;
    const bool leaf = level == 0;
    spec.flags = BaseFlags(file_.options()) | kind_flags_ | (leaf ? kPageLeaf : kPageParent) | (root ? kPageRoot : 0);
    if (leaf && !root) {
      spec.previous = l.previous;
      spec.next = next;
    }
    spec.nodes = &l.nodes;
    if (root) {
      spec.value0 = root_header_;
      // A root's value 0 is its header, not a key, so no node may share a prefix with it.
      spec.use_common_keys = false;
    } else {
      // The first key serves as the shared prefix. Keys are sorted, so neighbours tend to begin
      // alike, and the first node itself is stored with an empty local key when its key is longer
      // than two bytes.
      spec.value0 = l.nodes.empty() ? Bytes() : l.nodes.front().key;
      if (spec.value0.empty() && !l.nodes.empty()) spec.value0 = l.nodes.back().key;
    }
    file_.WritePage(number, BuildPage(file_.options(), spec));
    // The root is not listed here. Finish adds it to the leaf pages when it is the whole tree.
    if (!root) {
      if (leaf) layout_.leaf_pages.push_back(number);
      else layout_.branch_pages.push_back(number);
    }
  }

  PageFile& file_;
  uint32_t kind_flags_;
  Bytes root_header_;
  std::vector<Level> levels_;
  TreeLayout layout_;
};

// --------------------------------------------------------------- records

struct Slot {
  const Column* column;
  uint32_t space;  // bytes of a fixed column
};

// The columns of one table and how a record refers to them. Slots point into the two column
// vectors, so these must be complete and sorted before Build and must not change after it; a copy
// of a built schema would still point into the original.
struct Schema {
  std::vector<Column> template_columns;  // catalog order
  std::vector<Column> own_columns;       // catalog order
  std::vector<Slot> slots;               // record order: template's, then own
  std::map<std::string, size_t> by_name_own, by_name_template;
  std::map<uint32_t, size_t> by_id_own, by_id_template;

  // Call it once per schema: the slots are cleared but the identifier maps are not, so a second
  // run would report duplicates. RecordEncoder writes fixed columns in slot order, which is why
  // both lists must be in identifier order.
  void Build() {
    slots.clear();
    for (const auto& c : template_columns) slots.push_back(Slot{&c, 0});
    for (const auto& c : own_columns) slots.push_back(Slot{&c, 0});
    for (size_t i = 0; i < slots.size(); ++i) {
      const Column& c = *slots[i].column;
      const bool own = i >= template_columns.size();
      auto& ids = own ? by_id_own : by_id_template;
      auto& names = own ? by_name_own : by_name_template;
      // A record names a value by its column identifier alone, so a derived
      // table's own columns cannot share identifiers with its template's.
      if (!ids.emplace(c.id, i).second || (own && by_id_template.count(c.id)))
        throw std::invalid_argument("duplicate column id " + std::to_string(c.id));
      // emplace keeps the first entry, so if a name repeats within one list, the column with the
      // lower slot is the one found by name.
      names.emplace(c.name, i);
      if (c.id >= 1 && c.id <= 127) {
        // A space usage given by the description outranks the type's size, which allows fixed
        // columns of types that have none. Variable and tagged columns keep a space of 0.
        slots[i].space = c.space_usage ? c.space_usage : FixedSizeOfType(c.type);
        if (slots[i].space == 0) throw std::invalid_argument("fixed column " + c.name + " has no size");
      }
    }
  }

  // A name is used when there is one, otherwise the identifier. Own columns are searched before
  // the template's, so a derived table's column hides a template column of the same name; the
  // hidden one can still be reached by identifier.
  size_t Resolve(const ColumnRef& ref) const {
    if (!ref.name.empty()) {
      if (auto it = by_name_own.find(ref.name); it != by_name_own.end()) return it->second;
      if (auto it = by_name_template.find(ref.name); it != by_name_template.end()) return it->second;
      throw std::invalid_argument("no column named " + ref.name);
    }
    if (auto it = by_id_own.find(ref.id); it != by_id_own.end()) return it->second;
    if (auto it = by_id_template.find(ref.id); it != by_id_template.end()) return it->second;
    throw std::invalid_argument("no column with id " + std::to_string(ref.id));
  }
};

// Store uses this to set bit 0x01 of the flags byte. It relies on the types from kBinary to
// kSuperLong having consecutive numbers.
bool VariableSizeType(uint32_t type) { return type >= kBinary && type <= kSuperLong; }

// What a column of the catalog's own table (MSysObjects) is.
struct SysColumn {
  uint32_t id;
  const char* name;
  uint32_t type;
  uint32_t flags;
};
// The identifier decides how a value is stored: 1 to 127 fixed, 128 to 255 variable, 256 and up
// tagged. Rows are in ascending order because CatalogSchemaColumns passes them to a schema
// unsorted.
constexpr SysColumn kCatalogColumns[] = {
    {1, "ObjidTable", kLong, 1},  {2, "Type", kShort, 1},         {3, "Id", kLong, 1},
    {4, "ColtypOrPgnoFDP", kLong, 1}, {5, "SpaceUsage", kLong, 1}, {6, "Flags", kLong, 1},
    {7, "PagesOrLocale", kLong, 1}, {8, "RootFlag", kBoolean, 0}, {9, "RecordOffset", kShort, 0},
    {10, "LCMapFlags", kLong, 0}, {11, "KeyMost", kUShort, 0},     {12, "LVChunkMax", kLong, 0},
    {128, "Name", kText, 1},      {129, "Stats", kBinary, 0},      {130, "TemplateTable", kText, 0},
    {131, "DefaultValue", kBinary, 0}, {132, "KeyFldIDs", kBinary, 0}, {133, "VarSegMac", kBinary, 0},
    {134, "ConditionalColumns", kBinary, 0}, {135, "TupleLimits", kBinary, 0}, {136, "Version", kBinary, 0},
    {137, "SortID", kBinary, 0},  {256, "CallbackData", kLongBinary, 0}, {257, "CallbackDependencies", kLongBinary, 0},
    {258, "SeparateLV", kLongBinary, 0}, {259, "SpaceHints", kLongBinary, 0},
    {260, "SpaceDeferredLVHints", kLongBinary, 0}, {261, "LocaleName", kLongBinary, 0},
};

// The catalog's own columns; LVChunkMax (12) exists only after revision
// 0x14 (files of revision 0x14 describe 27 columns, of 0x6e 28).
std::vector<Column> CatalogSchemaColumns(const Options& o) {
  std::vector<Column> cols;
  for (const auto& s : kCatalogColumns) {
    if (s.id == 12 && o.format_revision <= 0x14) continue;
    Column c;
    c.id = s.id;
    c.name = s.name;
    c.type = s.type;
    c.codepage = 1252;
    c.flags = s.flags;
    // Fixed columns get their type's size, variable ones 255 and tagged ones 0.
    c.space_usage = s.id < 128 ? FixedSizeOfType(s.type) : (s.id < 256 ? 255 : 0);
    cols.push_back(c);
  }
  return cols;
}

// A stored value ready for the record: its bytes and flags byte.
struct StoredValue {
  Bytes bytes;
  int flags = 0;  // -1: never a flags byte
};

// Turns one row into record bytes without writing anything. It keeps references, so options and
// schema must outlive it.
class RecordEncoder {
 public:
  RecordEncoder(const Options& o, const Schema& schema) : options_(o), schema_(schema) {}

  // values[i] belongs to schema slot i (null: no value); tagged values come
  // already stored (long values and multi values resolved by the caller).
  Bytes Encode(const std::vector<const Value*>& values, const std::vector<StoredValue>& tagged) const {
    const auto& slots = schema_.slots;
    // Fixed.
    uint32_t last_fixed = 0;
    // The highest fixed column with a value ends the fixed area. Columns after it take no space,
    // and a reader knows them to be null because they lie beyond the count in byte 0.
    for (size_t i = 0; i < slots.size(); ++i)
      if (slots[i].column->id <= 127 && values[i]) last_fixed = std::max(last_fixed, slots[i].column->id);
    Bytes fixed;
    for (size_t i = 0; i < slots.size(); ++i) {
      const uint32_t id = slots[i].column->id;
      if (id > 127 || id > last_fixed) continue;
      if (values[i]) {
        // Fixed columns have no stored lengths; each one's position follows from the sizes before
        // it, so a value of the wrong size would shift all that come later.
        if (values[i]->data.size() != slots[i].space)
          throw std::invalid_argument("value of fixed column " + slots[i].column->name + " has " +
                                      std::to_string(values[i]->data.size()) + " bytes, not " +
                                      std::to_string(slots[i].space));
        fixed += values[i]->data;
      } else {
        fixed.append(slots[i].space, '\x2a');
      }
    }
    // Example: columns 1 and 3 have values and column 2 has none. One byte is needed; bit 1 is set
    // for column 2 and bits 3 to 7 because they lie past the last column, giving 0xfa. Without
    // fixed values the array is empty.
    Bytes null_bits((last_fixed + 7) / 8, '\0');
    for (uint32_t id = 1; id <= null_bits.size() * 8; ++id) {
      bool is_null = id > last_fixed;
      if (!is_null) {
        is_null = true;
        for (size_t i = 0; i < slots.size(); ++i)
          if (slots[i].column->id == id && values[i]) is_null = false;
      }
      if (is_null) null_bits[(id - 1) / 8] = static_cast<char>(null_bits[(id - 1) / 8] | (1 << ((id - 1) % 8)));
    }
    // Variable.
    uint32_t last_var = 127;
    std::map<uint32_t, const Bytes*> var_values;
    for (size_t i = 0; i < slots.size(); ++i) {
      const uint32_t id = slots[i].column->id;
      if (id >= 128 && id <= 255 && values[i]) {
        last_var = std::max(last_var, id);
        var_values[id] = &values[i]->data;
      }
    }
    Bytes var_entries, var_data;
    // Entries are found by position, identifier minus 128, so unused identifiers in between need
    // one too. With "abc" in 128, nothing in 129 and "de" in 130 the entries are 3, 0x8003 and 5.
    // An empty value repeats the previous end without bit 15, which sets it apart from null.
    for (uint32_t id = 128; id <= last_var; ++id) {
      auto it = var_values.find(id);
      if (it != var_values.end()) var_data += *it->second;
      // The end offset has 15 bits; the 16th is the null mark.
      if (var_data.size() > 0x7fff) throw std::invalid_argument("variable data above 32767 bytes");
      Append16(var_entries, static_cast<uint16_t>(var_data.size() | (it == var_values.end() ? 0x8000 : 0)));
    }
    Bytes record;
    record.push_back(static_cast<char>(last_fixed));
    record.push_back(static_cast<char>(last_var));
    // One 4-byte fixed column gives 4 + 4 + 1 = 9: the record's header, the value and one byte of
    // null bits.
    Append16(record, static_cast<uint16_t>(4 + fixed.size() + null_bits.size()));
    record += fixed;
    record += null_bits;
    record += var_entries;
    record += var_data;
    // Nothing in the record's header says where tagged data begins. It starts where the variable
    // data ends, so it has to come last and directly after it.
    record += EncodeTagged(values, tagged);
    return record;
  }

 private:
  Bytes EncodeTagged(const std::vector<const Value*>& values, const std::vector<StoredValue>& tagged) const {
    const auto& slots = schema_.slots;
    std::vector<std::pair<uint32_t, const StoredValue*>> entries;
    // Columns without a value get no entry at all; for a tagged column, absence is the null.
    // Entries follow slot order.
    for (size_t i = 0; i < slots.size(); ++i)
      if (slots[i].column->id >= 256 && values[i]) entries.emplace_back(slots[i].column->id, &tagged[i]);
    Bytes out;
    if (entries.empty()) return out;
    const bool large = options_.LargePages();
    if (options_.LinearTaggedData()) {
      for (const auto& [id, sv] : entries) {
        Append16(out, static_cast<uint16_t>(id));
        // The size includes the flags byte: five data bytes with flags 0x01 are written with the
        // size word 0x8006, then 01, then the data.
        const bool with_flags = sv->flags > 0;
        const size_t size = sv->bytes.size() + (with_flags ? 1 : 0);
        // With a flags byte the size must stay below 0x2000, without one below 0x8000, so that it
        // cannot run into the marker bits of its word.
        if (size >= (with_flags ? 0x2000u : 0x8000u)) throw std::invalid_argument("tagged value too large");
        Append16(out, static_cast<uint16_t>(size | (with_flags ? 0x8000 : 0)));
        if (with_flags) out.push_back(static_cast<char>(sv->flags));
        out += sv->bytes;
      }
      return out;
    }
    Bytes index, data;
    // Offsets count from the start of the array, so the first one equals the array's size and
    // tells a reader the number of entries: 8 means two.
    const size_t index_size = 4 * entries.size();
    for (const auto& [id, sv] : entries) {
      // On small pages a flags byte is present only when it is not zero, and 0x4000 announces it.
      // With two entries, the first having flags and three data bytes, the offset words are 0x4008
      // and, for the second without flags, 12.
      const bool with_flags = large || sv->flags > 0;
      const size_t offset = index_size + data.size();
      // Limits where a value starts, since the offset has 14 bits below the 0x4000 mark. The last
      // value may reach further, up to the total checked after the loop.
      if (offset > 0x3fff) throw std::invalid_argument("tagged data above 16383 bytes");
      Append16(index, static_cast<uint16_t>(id));
      Append16(index, static_cast<uint16_t>(offset | (with_flags && !large ? 0x4000 : 0)));
      // Large pages need the byte in every case, so a value marked -1 gets a zero there.
      if (with_flags) data.push_back(static_cast<char>(std::max(sv->flags, 0)));
      data += sv->bytes;
    }
    if (index_size + data.size() > 0xffff) throw std::invalid_argument("tagged data too large");
    return index + data;
  }

  const Options& options_;
  const Schema& schema_;
};

// An array of u16 offsets, then the items. The first offset is the array's size and so gives the
// count; this is why an empty list cannot be expressed. "ab" and "c" become 04 00 06 00 61 62 63.
Bytes EncodeMulti(const std::vector<Bytes>& items) {
  if (items.empty()) throw std::invalid_argument("a multi value needs at least one item");
  Bytes offsets, data;
  const size_t header = 2 * items.size();
  for (const auto& item : items) {
    const size_t off = header + data.size();
    if (off > 0x7fff) throw std::invalid_argument("multi value above 32767 bytes");
    Append16(offsets, static_cast<uint16_t>(off));
    data += item;
  }
  return offsets + data;
}

Bytes Compress(const Bytes& data, Value::Compression c, uint32_t codepage) {
  switch (c) {
    case Value::Compression::kSevenBit: {
      // Text of a UTF-16 column is packed from its characters.
      if (codepage == 1200) {
        Bytes narrow;
        for (size_t i = 0; i + 1 < data.size(); i += 2) {
          // Packing keeps one byte per character, so a character with a non-zero upper byte would
          // lose it.
          if (data[i + 1] != 0) throw std::invalid_argument("7-bit compression of a character above 0x7f");
          narrow.push_back(data[i]);
        }
        return CompressSevenBit(narrow, true);
      }
      return CompressSevenBit(data, false);
    }
    case Value::Compression::kLzxpress: return CompressLzxpress(data);
    default: return data;
  }
}

// One catalog entry with the fields the catalog's own table holds.
struct CatalogEntry {
  uint32_t objid_table = 0;
  uint16_t type = 0;
  uint32_t id = 0;
  uint32_t coltyp_or_fdp = 0;
  uint32_t space_usage = 0;
  uint32_t flags = 0;
  uint32_t pages_or_locale = 0;
  std::optional<uint8_t> root_flag;
  std::optional<int16_t> record_offset;
  std::optional<uint32_t> lcmap_flags;
  std::string name;
  std::string template_name;
  Bytes default_value;
  Bytes key_fields;
  Bytes locale_name;  // tagged, UTF-16
  bool damaged_header = false;     // refused before its type is read
  bool damaged_var_offset = false;  // variable offset past the record

  // Used both for sorting the catalog and for adding to its tree, so the two orders cannot drift
  // apart.
  Bytes Key() const { return CatalogKey(objid_table, type, id); }
};

}  // namespace

// ------------------------------------------------------------------ writer

struct EdbWriter::Impl {
  Options options;
  std::vector<Damage> damages;
  PageFile file;
  uint32_t next_objid = kFirstUserObject;
  // Collected in memory while tables are written and put into the file by Finish, because the
  // catalog's tree needs its entries sorted.
  std::vector<CatalogEntry> catalog;
  Layout layout;
  std::map<std::string, std::vector<Column>> finished_schemas;  // for templates

  // System pages reserved at the start.
  uint32_t shadow_root = 0, objids_root = 0, locales_root = 0, name_index_root = 0, root_index_root = 0;
  // MSysObjids: (object, its table, its kind) for every object with a tree.
  std::vector<std::tuple<uint32_t, uint32_t, uint16_t>> objid_records;

  // The table being written.
  struct Current {
    Table table;
    Schema schema;
    uint32_t objid = 0;
    uint32_t root_page = 0;
    std::unique_ptr<TreeBuilder> records;
    std::unique_ptr<TreeBuilder> long_values;
    uint32_t lv_objid = 0, lv_root = 0;
    uint32_t next_lv_id = 1;
    uint32_t next_key = 1;
    std::vector<std::pair<std::string, std::pair<uint32_t, uint32_t>>> index_pages;  // name -> objid, page
    // Set when the table is opened and cleared by the first long value, so one value at most gets
    // the zero-size segment.
    bool zero_segment_pending = false;
    TableLayout table_layout;
  };
  // Set between BeginTable and EndTable, null otherwise. The order of calls is checked through it.
  std::unique_ptr<Current> cur;

  Impl(const std::string& path, const Options& o, std::vector<Damage> d)
      : options(o), damages(std::move(d)), file(path, o) {
    const uint32_t ps = o.page_size;
    if (ps != 4096 && ps != 8192 && ps != 16384 && ps != 32768)
      throw std::invalid_argument("page size must be 4, 8, 16 or 32 KiB");
    // These numbers are fixed: Finish writes pages 1 to 6 by literal number, so they must be taken
    // before anything else. The system tables' roots then get 7 to 11; without system tables, 7 is
    // the first user table's root.
    for (uint32_t p = 1; p <= 6; ++p) file.Allocate();  // database root, its space trees, catalog root and its space trees
    if (o.system_tables) {
      name_index_root = file.Allocate();
      root_index_root = file.Allocate();
      shadow_root = file.Allocate();
      objids_root = file.Allocate();
      locales_root = file.Allocate();
    }
    layout.page_size = ps;
  }

  // Asked for the damages that are worked in while writing, as opposed to changes made to the
  // finished file.
  bool HasDamage(DamageKind k, const std::string& table) const {
    for (const auto& d : damages)
      if (d.kind == k && d.table == table) return true;
    return false;
  }

  void BeginTable(const Table& t) {
    if (cur) throw std::logic_error("BeginTable while another table is open");
    auto c = std::make_unique<Current>();
    c->table = t;
    // Rows come in through AddRow; the copy kept here serves for the names, columns and indexes
    // that EndTable needs.
    c->table.rows.clear();
    if (!t.template_name.empty()) {
      auto it = finished_schemas.find(t.template_name);
      if (it == finished_schemas.end()) throw std::invalid_argument("template table " + t.template_name + " not written yet");
      c->schema.template_columns = it->second;
    }
    c->schema.own_columns = t.columns;
    // Columns may be described in any order. Record and catalog both want them by identifier, and
    // the sort must come before Build, which takes pointers into the vector.
    std::sort(c->schema.own_columns.begin(), c->schema.own_columns.end(),
              [](const Column& a, const Column& b) { return a.id < b.id; });
    for (const auto& col : c->schema.own_columns)
      if (col.id == 0 || col.id > 0xffff) throw std::invalid_argument("column id out of range");
    c->schema.Build();
    c->objid = next_objid++;
    // Reserved before any record is added, so that the long-value tree and the indexes can name
    // this page as their parent.
    c->root_page = file.Allocate();
    c->records = std::make_unique<TreeBuilder>(file, c->objid, c->root_page, 0, RootHeader(1, 1, false, 0));
    for (const auto& ix : t.indexes) {
      // A primary index is the table's own tree and gets neither object nor page. The others are
      // given both now, and EndTable writes their pages.
      if (ix.primary) continue;
      const uint32_t objid = next_objid++;
      c->index_pages.push_back({ix.name, {objid, file.Allocate()}});
    }
    c->zero_segment_pending = HasDamage(DamageKind::kZeroSizeLongValueSegment, t.name);
    c->table_layout.name = t.name;
    c->table_layout.object_id = c->objid;
    // Done last, so an exception above leaves no half-opened table behind.
    cur = std::move(c);
  }

  TreeBuilder& LongValues() {
    // The tree is created by the table's first long value, so a table without any has neither the
    // tree nor a catalog entry for it.
    if (!cur->long_values) {
      cur->lv_objid = next_objid++;
      cur->lv_root = file.Allocate();
      cur->long_values = std::make_unique<TreeBuilder>(file, cur->lv_objid, cur->lv_root, kPageLongValue,
                                                       RootHeader(1, cur->root_page, false, 0));
    }
    return *cur->long_values;
  }

  uint32_t DefaultSegmentSize() const {
    // A segment and its node fill a page: header, value 0, the node's key
    // (8 bytes) and sizes, two tags.
    return UsableBytes(options) - 16 - 2 - 8 - 8 - 8;
  }

  // Adds the header entry and then the segments. Keys ascend without sorting: the bare identifier
  // is a prefix of its segments' keys and sorts before them, offsets grow, and the next value has
  // a higher identifier. An empty value has a header entry and no segment.
  uint32_t StoreLongValue(const Bytes& data, uint32_t segment_size) {
    TreeBuilder& tree = LongValues();
    const uint32_t id = cur->next_lv_id++;
    Bytes key;
    AppendBE32(key, id);
    Bytes header;
    Append32(header, 1);  // references
    Append32(header, static_cast<uint32_t>(data.size()));
    tree.Add(key, header);
    const uint32_t seg = segment_size ? segment_size : DefaultSegmentSize();
    if (seg > DefaultSegmentSize()) throw std::invalid_argument("long-value segment larger than a page");
    uint32_t offset = 0;
    while (offset < data.size()) {
      // The last segment takes what is left: 10000 bytes in segments of 4014 give offsets 0, 4014
      // and 8028, the last with 1972 bytes.
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(seg, data.size() - offset));
      Bytes k = key;
      AppendBE32(k, offset);
      tree.Add(std::move(k), data.substr(offset, n));
      offset += n;
    }
    if (cur->zero_segment_pending) {
      cur->zero_segment_pending = false;
      // The extra segment is keyed by the end offset, past every real segment of this value, so
      // the key order holds.
      Bytes k = key;
      AppendBE32(k, offset);
      tree.Add(std::move(k), Bytes());
    }
    cur->table_layout.long_value_ids.push_back(id);
    return id;
  }

  // Makes the bytes and the flags byte of a tagged value. The flag bits add up: 0x01 variable-size
  // type, 0x02 compressed, 0x04 long, 0x08 multi. A compressed text, for example, gets 0x03.
  StoredValue Store(const Column& col, const Value& v) {
    StoredValue sv;
    const uint8_t base = VariableSizeType(col.type) ? 0x01 : 0x00;
    switch (v.kind) {
      case Value::Kind::kPlain:
        sv.bytes = Compress(v.data, v.compression, col.codepage);
        sv.flags = base | (v.compression != Value::Compression::kNone ? 0x02 : 0);
        break;
      case Value::Kind::kLong:
        if (v.compression != Value::Compression::kNone) throw std::invalid_argument("compressed long values are not written");
        // The record keeps only the 4-byte identifier. The data itself goes to the table's
        // long-value tree during this call.
        Append32(sv.bytes, StoreLongValue(v.data, v.segment_size));
        sv.flags = base | 0x04;
        break;
      case Value::Kind::kMulti: {
        std::vector<Bytes> items = v.items;
        if (v.compression != Value::Compression::kNone) items[0] = Compress(items[0], v.compression, col.codepage);
        sv.bytes = EncodeMulti(items);
        sv.flags = base | 0x08 | (v.compression != Value::Compression::kNone ? 0x02 : 0);
        break;
      }
    }
    // Replaces the whole byte. On small pages an override of 0 removes it, since the encoder
    // writes a flags byte there only when it is above 0.
    if (v.flags_override >= 0) sv.flags = v.flags_override;
    return sv;
  }

  void AddRow(const Row& row) {
    if (!cur) throw std::logic_error("AddRow without BeginTable");
    const auto& slots = cur->schema.slots;
    // The pointers lead into the row, which need only live until this call returns, as the record
    // is encoded before then.
    std::vector<const Value*> values(slots.size(), nullptr);
    for (const auto& cell : row) {
      const size_t i = cur->schema.Resolve(cell.column);
      // Also catches one column given once by name and once by identifier, because both resolve to
      // the same slot.
      if (values[i]) throw std::invalid_argument("two values for column " + slots[i].column->name);
      values[i] = &cell.value;
    }
    std::vector<StoredValue> tagged(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
      if (!values[i]) continue;
      const Column& col = *slots[i].column;
      const Value& v = *values[i];
      if (col.id < 256) {
        // Fixed and variable columns have no flags byte to say how a value is encoded, so they
        // take plain data only.
        if (v.kind != Value::Kind::kPlain || v.compression != Value::Compression::kNone || v.flags_override >= 0)
          throw std::invalid_argument("long, multi and compressed values need a tagged column: " + col.name);
        continue;
      }
      tagged[i] = Store(col, v);
    }
    RecordEncoder enc(options, cur->schema);
    Bytes record = enc.Encode(values, tagged);
    Bytes key;
    // Rows are keyed by a counter from 1, whatever key columns the primary index names. This keeps
    // keys ascending in the order of the calls, as the tree builder requires.
    AppendBE32(key, cur->next_key++);
    cur->records->Add(std::move(key), std::move(record));
  }

  void EndTable() {
    if (!cur) throw std::logic_error("EndTable without BeginTable");
    Current& c = *cur;
    const Table& t = c.table;
    // The trees are completed first, since that puts their last pages and roots into the file and
    // fills in the layout.
    c.table_layout.records = c.records->Finish();
    if (c.long_values) c.table_layout.long_values = c.long_values->Finish();
    // Secondary indexes are written without entries: a root page alone, whose parent is the
    // table's root.
    for (const auto& [name, ip] : c.index_pages) WriteEmptyRoot(ip.first, ip.second, kPageIndex, c.root_page);

    // Catalog entries of the table.
    CatalogEntry te = TableEntry(c.objid, t.name, c.root_page, t.density, t.flags, 1);
    te.template_name = t.template_name;
    te.damaged_header = HasDamage(DamageKind::kCatalogTableEntry, t.name);
    catalog.push_back(te);
    objid_records.emplace_back(c.objid, c.objid, kCatalogTable);
    bool first_column = true;
    for (const Column& col : c.schema.own_columns) {
      CatalogEntry ce = ColumnEntry(c.objid, col);
      // The first column is the one with the lowest identifier, as the columns were sorted when
      // the table was opened.
      if (first_column && HasDamage(DamageKind::kCatalogColumnEntry, t.name)) ce.damaged_var_offset = true;
      first_column = false;
      catalog.push_back(ce);
    }
    for (const auto& ix : t.indexes) {
      // The primary index shares the table's object number and root page; for the others both are
      // replaced by what BeginTable reserved.
      uint32_t id = c.objid, fdp = c.root_page;
      if (!ix.primary) {
        for (const auto& [name, ip] : c.index_pages)
          if (name == ix.name) {
            id = ip.first;
            fdp = ip.second;
          }
        objid_records.emplace_back(id, c.objid, kCatalogIndex);
      }
      catalog.push_back(
          IndexEntry(c.objid, id, ix.name, fdp, t.density, ix.primary ? 0x1002f : 0x1000e, ix.key_column_ids));
    }
    if (c.long_values) {
      CatalogEntry le;
      le.objid_table = c.objid;
      le.type = kCatalogLongValue;
      le.id = c.lv_objid;
      // Only the page number in the catalog becomes 0. The tree itself is complete in the file,
      // and the layout still gives its real root.
      le.coltyp_or_fdp = HasDamage(DamageKind::kLongValueRootPageZero, t.name) ? 0 : c.lv_root;
      le.space_usage = t.density;
      le.pages_or_locale = 1;
      le.name = "LV";
      catalog.push_back(le);
      objid_records.emplace_back(c.lv_objid, c.objid, kCatalogLongValue);
    }
    if (!t.callback.empty()) {
      CatalogEntry cb;
      cb.objid_table = c.objid;
      cb.type = kCatalogCallback;
      // A callback has no object of its own, so the entry repeats the table's number.
      cb.id = c.objid;
      cb.name = t.callback;
      cb.template_name = t.callback;
      catalog.push_back(cb);
    }
    // Makes the table usable as a template from here on. Just its own columns are kept, not those
    // it took from a template itself.
    finished_schemas[t.name] = c.schema.own_columns;
    layout.tables.push_back(std::move(c.table_layout));
    cur.reset();
  }

  static CatalogEntry TableEntry(uint32_t objid, const std::string& name, uint32_t fdp, uint32_t density,
                                 uint32_t flags, uint32_t pages) {
    CatalogEntry te;
    te.objid_table = objid;
    te.type = kCatalogTable;
    te.id = objid;
    te.coltyp_or_fdp = fdp;
    te.space_usage = density;
    te.flags = flags;
    te.pages_or_locale = pages;
    // Set for tables alone; the other entries leave the column null.
    te.root_flag = 0xff;
    te.name = name;
    return te;
  }

  static CatalogEntry IndexEntry(uint32_t objid_table, uint32_t id, const std::string& name, uint32_t fdp,
                                 uint32_t density, uint32_t flags, const std::vector<uint32_t>& key_column_ids) {
    CatalogEntry ie;
    ie.objid_table = objid_table;
    ie.type = kCatalogIndex;
    ie.id = id;
    ie.coltyp_or_fdp = fdp;
    ie.space_usage = density;
    ie.flags = flags;
    ie.lcmap_flags = 0x30401;
    ie.name = name;
    // Four bytes per key column, a zero word and the identifier: columns 1 and 2 give 00 00 01 00
    // 00 00 02 00.
    for (uint32_t c : key_column_ids) {
      Append16(ie.key_fields, 0);
      Append16(ie.key_fields, static_cast<uint16_t>(c));
    }
    ie.locale_name = Utf16(u"en-US").data;
    return ie;
  }

  static CatalogEntry ColumnEntry(uint32_t objid_table, const Column& col, int16_t record_offset = -1) {
    CatalogEntry ce;
    ce.objid_table = objid_table;
    ce.type = kCatalogColumn;
    ce.id = col.id;
    ce.coltyp_or_fdp = col.type;
    ce.space_usage = col.space_usage ? col.space_usage
                                     : (col.id < 128 ? FixedSizeOfType(col.type) : (col.id < 256 ? 255 : 0));
    ce.flags = col.flags;
    ce.pages_or_locale = col.codepage;
    // With the default of -1 the field stays unset, and AddRecordOffsets fills it in for fixed
    // columns once the entries of the table are together.
    if (record_offset >= 0) ce.record_offset = record_offset;
    ce.name = col.name;
    ce.default_value = col.default_value;
    return ce;
  }

  // With no nodes set, the page holds the root header only and is root and leaf at once.
  void WriteEmptyRoot(uint32_t objid, uint32_t page, uint32_t kind_flags, uint32_t parent_page) {
    PageSpec spec;
    spec.page_number = page;
    spec.object_id = objid;
    spec.flags = BaseFlags(options) | kPageRoot | kPageLeaf | kind_flags;
    spec.value0 = RootHeader(1, parent_page, false, 0);
    spec.use_common_keys = false;
    file.WritePage(page, BuildPage(options, spec));
  }

  // Record offsets of fixed columns, as the catalog keeps them: where each
  // begins in a record. The system tables' columns all say 4.
  static void AddRecordOffsets(std::vector<CatalogEntry>& entries, size_t first, size_t last, bool system) {
    // The first fixed column follows the record's 4-byte header. Fixed columns of 1, 4 and 8 bytes
    // in a user table begin at 4, 5 and 9. The range must cover a single table with its columns in
    // identifier order, or the sums go wrong.
    int16_t offset = 4;
    for (size_t i = first; i < last; ++i) {
      if (entries[i].type != kCatalogColumn || entries[i].id > 127) continue;
      entries[i].record_offset = offset;
      if (!system) offset = static_cast<int16_t>(offset + entries[i].space_usage);
    }
  }

  // Describes the system tables in the same catalog list as the user's. It runs after all user
  // tables, but the entries still come first once Finish sorts, because their object numbers are
  // lower.
  void AddSystemCatalog() {
    auto table = [&](uint32_t objid, const char* name, uint32_t fdp, uint32_t density, uint32_t flags, uint32_t pages) {
      catalog.push_back(TableEntry(objid, name, fdp, density, flags, pages));
    };
    auto index = [&](uint32_t objid_table, uint32_t id, const char* name, uint32_t fdp, uint32_t flags,
                     const std::vector<uint32_t>& cols) {
      catalog.push_back(IndexEntry(objid_table, id, name, fdp, 80, flags, cols));
    };
    const auto sys_cols = CatalogSchemaColumns(options);
    // Both tables are described with the same columns; they differ in root page, page count and
    // indexes.
    for (uint32_t objid : {kObjCatalog, kObjShadow}) {
      const size_t first = catalog.size();
      table(objid, objid == kObjCatalog ? "MSysObjects" : "MSysObjectsShadow",
            objid == kObjCatalog ? 4 : shadow_root, 80, 0xc0000000, objid == kObjCatalog ? 20 : 5);
      for (const auto& col : sys_cols) catalog.push_back(ColumnEntry(objid, col));
      AddRecordOffsets(catalog, first, catalog.size(), true);
      if (objid == kObjCatalog) {
        // This index is the table's own tree, so it repeats the table's object and root page. The
        // two after it have objects and pages of their own.
        index(objid, objid, "Id", 4, 0x10031, {1, 2, 3});
        index(objid, kObjCatalogNameIndex, "Name", name_index_root, 0x10011, {1, 2, 128});
        index(objid, kObjCatalogRootIndex, "RootObjects", root_index_root, 0x10009, {8, 128});
      } else {
        index(objid, objid, "Id", shadow_root, 0x10031, {1, 2, 3});
      }
    }
    {
      table(kObjObjids, "MSysObjids", objids_root, 100, 0xc8000000, 0);
      Column c1{256, "objid", kLong, 0, 4, 0, {}};
      Column c2{257, "objidTable", kLong, 0, 4, 0, {}};
      Column c3{258, "type", kShort, 0, 2, 0, {}};
      for (const auto& c : {c1, c2, c3}) catalog.push_back(ColumnEntry(kObjObjids, c));
      index(kObjObjids, kObjObjids, "primary", objids_root, 0x1002f, {256});
    }
    {
      const size_t first = catalog.size();
      table(kObjLocales, "MSysLocales", locales_root, 92, 0x88000000, 0);
      Column c1{1, "Type", kByte, 0, 1, 1, {}};
      Column c2{2, "iValue", kLong, 0, 4, 0x30, LittleEndian<uint32_t>(0)};
      Column c3{128, "Key", kBinary, 0, 255, 0, {}};
      for (const auto& c : {c1, c2, c3}) catalog.push_back(ColumnEntry(kObjLocales, c));
      AddRecordOffsets(catalog, first, catalog.size(), true);
      index(kObjLocales, kObjLocales, "KeyPrimary", locales_root, 0x1402f, {128});
    }
    // One record per object with its own tree. Indexes that share their table's tree are left out,
    // as their number is already here.
    objid_records.emplace_back(kObjCatalog, kObjCatalog, kCatalogTable);
    objid_records.emplace_back(kObjShadow, kObjShadow, kCatalogTable);
    objid_records.emplace_back(kObjCatalogNameIndex, kObjCatalog, kCatalogIndex);
    objid_records.emplace_back(kObjCatalogRootIndex, kObjCatalog, kCatalogIndex);
    objid_records.emplace_back(kObjObjids, kObjObjids, kCatalogTable);
    objid_records.emplace_back(kObjLocales, kObjLocales, kCatalogTable);
  }

  // Puts an entry's fields into the columns of the catalog table and encodes them as an ordinary
  // record. Fields left empty or unset are skipped and so become null.
  Bytes EncodeCatalogEntry(const CatalogEntry& e, const Schema& schema) {
    // Sized in full at the start: ptrs keeps addresses of its elements, which would dangle if the
    // vector grew.
    std::vector<Value> vals(schema.slots.size());
    std::vector<const Value*> ptrs(schema.slots.size(), nullptr);
    auto set = [&](uint32_t id, Bytes data) {
      const size_t i = schema.Resolve(ColumnRef(id));
      vals[i] = PlainValue(std::move(data));
      ptrs[i] = &vals[i];
    };
    set(1, LittleEndian(e.objid_table));
    set(2, LittleEndian(e.type));
    set(3, LittleEndian(e.id));
    set(4, LittleEndian(e.coltyp_or_fdp));
    set(5, LittleEndian(e.space_usage));
    set(6, LittleEndian(e.flags));
    set(7, LittleEndian(e.pages_or_locale));
    if (e.root_flag) set(8, Bytes(1, static_cast<char>(*e.root_flag)));
    if (e.record_offset) set(9, LittleEndian(*e.record_offset));
    if (e.lcmap_flags) set(10, LittleEndian(*e.lcmap_flags));
    set(128, e.name);
    if (!e.template_name.empty()) set(130, e.template_name);
    if (!e.default_value.empty()) set(131, e.default_value);
    if (!e.key_fields.empty()) set(132, e.key_fields);
    std::vector<StoredValue> tagged(schema.slots.size());
    if (!e.locale_name.empty()) {
      const size_t i = schema.Resolve(ColumnRef(261));
      // For a tagged column the encoder uses this value just as a sign that one is present; the
      // bytes written come from the tagged entry below.
      vals[i] = PlainValue(e.locale_name);
      ptrs[i] = &vals[i];
      tagged[i] = StoredValue{e.locale_name, 0x01};
    }
    Bytes rec = RecordEncoder(options, schema).Encode(ptrs, tagged);
    // The damage is patched into the finished record, so its length and all other bytes stay as
    // they were. An intact entry has at least 7 here, since columns 1 to 7 are set for every
    // entry.
    if (e.damaged_header) rec[0] = 4;  // a "last fixed column" the catalog refuses
    if (e.damaged_var_offset) Put16(rec, 2, static_cast<uint16_t>(rec.size() + 100));
    return rec;
  }

  // Completes the file in an order that matters: the catalog is sorted, its offsets are filled in,
  // the catalog and system trees are written, and only then is the page count final for the
  // database root and the header. The file is closed at the end, so nothing can be added
  // afterwards.
  Layout Finish() {
    if (cur) throw std::logic_error("Finish while a table is open");
    if (options.system_tables) AddSystemCatalog();
    // The tree builder needs ascending keys. std::string compares bytes as unsigned, so the 0x80
    // of a flipped sign bit sorts above 0x7f as the key encoding expects.
    std::stable_sort(catalog.begin(), catalog.end(),
                     [](const CatalogEntry& a, const CatalogEntry& b) { return a.Key() < b.Key(); });
    // User tables' fixed columns get their record offsets.
    for (size_t i = 0; i < catalog.size();) {
      // Sorting has brought each object's entries together, so i to j covers one table. System
      // tables already have their offsets.
      size_t j = i + 1;
      while (j < catalog.size() && catalog[j].objid_table == catalog[i].objid_table) ++j;
      if (catalog[i].objid_table >= kFirstUserObject) AddRecordOffsets(catalog, i, j, false);
      i = j;
    }
    Schema schema;
    schema.own_columns = CatalogSchemaColumns(options);
    schema.Build();

    // The root is page 4, and its header names page 5 as the first space-tree page, matching the
    // pages reserved at the start.
    TreeBuilder cat(file, kObjCatalog, 4, 0, RootHeader(20, 1, true, 5));
    for (const auto& e : catalog) cat.Add(e.Key(), EncodeCatalogEntry(e, schema));
    layout.catalog = cat.Finish();

    if (options.system_tables) {
      TreeBuilder shadow(file, kObjShadow, shadow_root, 0, RootHeader(5, 1, false, 0));
      for (auto e : catalog) {
        // Works on a copy, so the shadow catalog stays intact where the main one is damaged on
        // purpose.
        e.damaged_header = e.damaged_var_offset = false;
        shadow.Add(e.Key(), EncodeCatalogEntry(e, schema));
      }
      shadow.Finish();
      // Tuples compare by object number first, which is the tree's key.
      std::sort(objid_records.begin(), objid_records.end());
      Schema ids;
      ids.own_columns = {Column{256, "objid", kLong, 0, 4, 0, {}}, Column{257, "objidTable", kLong, 0, 4, 0, {}},
                         Column{258, "type", kShort, 0, 2, 0, {}}};
      ids.Build();
      TreeBuilder objids_tree(file, kObjObjids, objids_root, 0, RootHeader(1, 1, false, 0));
      for (const auto& [objid, table, type] : objid_records) {
        // Listed in the order of the three columns, because the encoder matches values to slots by
        // position.
        std::vector<Value> vals{U32(objid), U32(table), I16(static_cast<int16_t>(type))};
        std::vector<const Value*> ptrs{&vals[0], &vals[1], &vals[2]};
        std::vector<StoredValue> tagged{{vals[0].data, -1}, {vals[1].data, -1}, {vals[2].data, -1}};
        Bytes key;
        AppendKeyColumn32(key, objid);
        objids_tree.Add(std::move(key), RecordEncoder(options, ids).Encode(ptrs, tagged));
      }
      objids_tree.Finish();
      // These three have catalog entries but no records, so a lone root page is enough for each.
      WriteEmptyRoot(kObjLocales, locales_root, 0, 1);
      WriteEmptyRoot(kObjCatalogNameIndex, name_index_root, kPageIndex, 4);
      WriteEmptyRoot(kObjCatalogRootIndex, root_index_root, kPageIndex, 4);
    }

    // The database root and the space trees of the database and the catalog.
    const uint32_t last = file.last_page();
    {
      PageSpec spec;
      spec.page_number = 1;
      spec.object_id = kObjDatabase;
      spec.flags = BaseFlags(options) | kPageRoot | kPageLeaf;
      // Taken after the trees are complete, since they allocate pages until their end. Parent 0
      // marks the top: the other trees name this page or a table's root.
      spec.value0 = RootHeader(last, 0, true, 2);
      spec.use_common_keys = false;
      file.WritePage(1, BuildPage(options, spec));
    }
    // Writes one space tree as a single page. Its value 0 is 16 zero bytes in place of a root
    // header.
    auto space_tree = [&](uint32_t page, uint32_t objid, const std::vector<Node>& nodes) {
      PageSpec spec;
      spec.page_number = page;
      spec.object_id = objid;
      spec.flags = BaseFlags(options) | kPageRoot | kPageLeaf | kPageSpaceTree;
      spec.value0 = Bytes(16, '\0');
      spec.nodes = &nodes;
      spec.use_common_keys = false;
      file.WritePage(page, BuildPage(options, spec));
    };
    Bytes extent_key;
    AppendBE32(extent_key, last);
    // One extent covers the whole file. Numbering starts at 1, so the last page number is also the
    // page count: with 20 pages the key is 00 00 00 14 and the data 14 00 00 00.
    const std::vector<Node> owned{Node{extent_key, LittleEndian<uint32_t>(last)}};
    const std::vector<Node> none;
    // Only this tree gets the extent; the other three are written empty.
    space_tree(2, kObjDatabase, owned);
    space_tree(3, kObjDatabase, none);
    space_tree(5, kObjCatalog, none);
    space_tree(6, kObjCatalog, none);

    // Headers: the primary and an identical backup.
    Bytes header(options.page_size, '\0');
    Put32(header, 4, 0x89abcdef);
    Put32(header, 8, options.format_version);
    Put32(header, 12, options.file_type);
    Put32(header, 16, 1);                 // database time
    Put32(header, 24, options.database_signature);  // database signature: a random number ...
    Put32(header, 28, 0x0c1b1e1a);        // ... and a creation time
    Put32(header, 52, options.database_state);
    Put32(header, 232, options.format_revision);
    Put32(header, 236, options.page_size);
    Put32(header, 340, options.creation_format_version);
    Put32(header, 344, options.creation_format_revision);
    Put32(header, 664, 0x01000000);
    // Covers bytes 4 to 2047 whatever the page size, unlike a page's checksum, which runs to the
    // page end. It must follow the last field written.
    Put32(header, 0, Xor32(reinterpret_cast<const uint8_t*>(header.data()) + 4, 2044, 0x89abcdef));
    file.WriteAt(0, header);
    file.WriteAt(options.page_size, header);
    // Closing here and not in the destructor lets a failure reach the caller.
    file.Close();
    layout.last_page_number = last;
    // The two header pages count as well: a last page of 11 with 4 KiB pages makes 13 * 4096 =
    // 53248 bytes.
    layout.file_size = static_cast<uint64_t>(last + 2) * options.page_size;
    return layout;
  }
};

EdbWriter::EdbWriter(const std::string& path, const Options& options, std::vector<Damage> damages)
    : impl_(std::make_unique<Impl>(path, options, std::move(damages))) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which only this source
// file has.
EdbWriter::~EdbWriter() = default;
void EdbWriter::BeginTable(const Table& table) { impl_->BeginTable(table); }
void EdbWriter::AddRow(const Row& row) { impl_->AddRow(row); }
void EdbWriter::EndTable() { impl_->EndTable(); }
Layout EdbWriter::Finish() { return impl_->Finish(); }

Layout WriteDatabase(const Database& db, const std::string& path) {
  Layout layout;
  {
    // The inner block ends the writer's life before damages are applied to the file by path.
    EdbWriter w(path, db.options, db.damages);
    // Tables are written in the order of the description, so a template must stand before the
    // tables derived from it.
    for (const auto& t : db.tables) {
      w.BeginTable(t);
      for (const auto& r : t.rows) w.AddRow(r);
      w.EndTable();
    }
    layout = w.Finish();
  }
  for (const auto& d : db.damages) {
    // Applied one after another in the order given, each to the file as the one before left it.
    ApplyDamage(path, layout, d);
    // Only the size follows a truncation; the page numbers in the layout still describe the file
    // as it was written.
    if (d.kind == DamageKind::kTruncate) layout.file_size = d.size;
  }
  return layout;
}

}  // namespace tw_edbw
