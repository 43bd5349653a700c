// Independent check of the writer against databases the real engine wrote:
// a real table's schema (and first records) described to the writer must
// read back like the real one, system tables included, and the bytes of its
// records and catalog entries must be the real engine's bytes.
#include <gtest/gtest.h>

#include <map>

#include "common/testdata.h"
#include "edbwriter/edb_bytes.h"
#include "edbwriter/edb_writer.h"
#include "edbwriter/readback.h"

namespace {

using namespace tw_edbw;
using namespace tw_edbw_test;

// A minimal page walker of our own, to look at raw leaf data in both files.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    bytes_ = ReadFileBytes(path);
    page_size_ = U32(236);
    large_ = U32(232) >= 0x11 && page_size_ >= 16384;
  }
  uint32_t page_size() const { return page_size_; }

  // (key, data) of every non-defunct leaf under `root`, in order.
  std::vector<std::pair<Bytes, Bytes>> Leaves(uint32_t root, int depth = 0) const {
    std::vector<std::pair<Bytes, Bytes>> out;
    if (depth > 8) return out;
    const size_t base = static_cast<size_t>(root + 1) * page_size_;
    const uint32_t flags = U32(base + 36);
    const uint16_t ntags = U16(base + 34);
    const size_t hs = large_ ? 80 : 40;
    auto value = [&](int i, unsigned* vflags) {
      const uint16_t size = U16(base + page_size_ - 4 * i - 4) & (large_ ? 0x7fff : 0x1fff);
      const uint16_t off = U16(base + page_size_ - 4 * i - 2);
      Bytes v = bytes_.substr(base + hs + (off & (large_ ? 0x7fff : 0x1fff)), size);
      *vflags = large_ ? (static_cast<unsigned char>(v[1]) >> 5) : (off >> 13);
      if (large_) v[1] = static_cast<char>(v[1] & 0x1f);
      return v;
    };
    unsigned f0 = 0;
    const Bytes v0 = value(0, &f0);
    for (int i = 1; i < ntags; ++i) {
      unsigned vf = 0;
      const Bytes v = value(i, &vf);
      if (vf & 2) continue;  // defunct
      size_t pos = 0;
      Bytes key;
      if (vf & 4) {
        key = v0.substr(0, Get16(v, 0));
        pos = 2;
      }
      const uint16_t local = Get16(v, pos);
      key += v.substr(pos + 2, local);
      const Bytes data = v.substr(pos + 2 + local);
      if (flags & 2) {
        out.emplace_back(key, data);
      } else {
        for (auto& leaf : Leaves(Get32(data, 0), depth + 1))
          out.push_back(std::move(leaf));
      }
    }
    return out;
  }

  // Catalog records by (table objid... flattened): the record bytes of every
  // catalog leaf, with the table or column name and type it describes.
  struct CatalogRecord {
    uint32_t objid_table;
    uint16_t type;
    uint32_t id;
    uint32_t fdp;
    std::string name;
    Bytes bytes;
  };
  std::vector<CatalogRecord> Catalog() const {
    std::vector<CatalogRecord> out;
    for (const auto& [key, d] : Leaves(4)) {
      CatalogRecord r{Get32(d, 4), Get16(d, 8), Get32(d, 10), Get32(d, 14), "", d};
      const uint16_t var = Get16(d, 2);
      if (static_cast<unsigned char>(d[1]) >= 128) {
        const uint16_t end = Get16(d, var);
        const size_t nvar = static_cast<unsigned char>(d[1]) - 127;
        if (!(end & 0x8000)) r.name = d.substr(var + 2 * nvar, end);
      }
      out.push_back(r);
    }
    return out;
  }

 private:
  uint16_t U16(size_t p) const { return Get16(bytes_, p); }
  uint32_t U32(size_t p) const { return Get32(bytes_, p); }

  Bytes bytes_;
  uint32_t page_size_ = 0;
  bool large_ = false;
};

const RawDb::CatalogRecord* FindCatalog(const std::vector<RawDb::CatalogRecord>& cat, uint32_t objid, uint16_t type,
                                        const std::string& name) {
  for (const auto& r : cat)
    if ((objid == 0 || r.objid_table == objid) && r.type == type && r.name == name) return &r;
  return nullptr;
}

struct RealTable {
  const char* file;
  const char* table;
  uint32_t revision;
  std::vector<Column> columns;
  uint32_t density;
  std::vector<Row> rows;       // the real table's first records
  bool same_object_ids;        // our first user table gets the real one's object id
};

std::u16string NulTerminated(std::u16string s) {
  s.push_back(u'\0');
  return s;
}

std::vector<RealTable> RealTables() {
  const std::u16string blob = NulTerminated(
      u"!!svchost.exe!1972/12/14:16:22:50!1c364![LocalService] [WdiServiceHost]");
  const Bytes guid("\x83\xcc\x0f\xc5\x8d\xbc\xf5\x4d\x8a\x3d\x89\xd7\xf8\x0f\x07\x4b", 16);
  return {
      {"ese/srum-win10-clean.dat", "SruDbIdMapTable", 0x6e,
       {{1, "IdType", kByte}, {2, "IdIndex", kLong, 0, 0, 0x4}, {256, "IdBlob", kLongBinary}}, 95,
       {{{1, U8(0)}, {2, I32(1)}}, {{1, U8(3)}, {2, I32(2)}}, {{1, U8(0)}, {2, I32(3)}, {256, Utf16(blob)}}},
       true},
      {"ese/ual-2012r2-systemidentity.mdb", "ROLE_IDS", 0x14,
       {{1, "RoleGuid", kGuid, 0, 0, 0x1},
        {256, "ProductName", kLongText, 1200, 512, 0x1},
        {257, "RoleName", kLongText, 1200, 512, 0x1}},
       80,
       {{{1, Guid(guid)},
         {256, Utf16(NulTerminated(u"0997dbd9-4db4-49aa-8ec5-8f5c6ae1c870"))},
         {257, Utf16(NulTerminated(u"Active Directory Certificate Services"))}}},
       false},
  };
}

TEST(EdbConventions, a_real_table_described_to_the_writer_reads_back_like_the_real_one) {
  for (const RealTable& real : RealTables()) {
    SCOPED_TRACE(real.table);
    TW_REQUIRE_TESTDATA(real.file);
    const std::string real_path = (tw_test::TestDataDir() / real.file).string();
    Database db(Options::Page(4096).Format(0x620, real.revision));
    db.options.creation_format_revision = 0x14;
    Table& t = db.AddTable(real.table, real.columns);
    t.density = real.density;
    for (const Row& r : real.rows) t.AddRow(r);
    const std::string ours_path = (tw_test::ScratchDir() / "ours.edb").string();
    WriteDatabase(db, ours_path);

    FilePtr theirs = OpenEdb(real_path);
    FilePtr ours = OpenEdb(ours_path);
    ASSERT_TRUE(theirs && ours);
    uint32_t v1 = 0, r1 = 0, v2 = 0, r2 = 0;
    edb_file_get_creation_format_version(theirs.get(), &v1, &r1, nullptr);
    edb_file_get_creation_format_version(ours.get(), &v2, &r2, nullptr);
    EXPECT_EQ(v1, v2);
    EXPECT_EQ(r1, r2);

    // The system tables come first, in the same order, with the same columns.
    const auto their_names = TableNames(theirs.get());
    const auto our_names = TableNames(ours.get());
    ASSERT_GE(their_names.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(their_names.begin(), their_names.begin() + 4),
              std::vector<std::string>(our_names.begin(), our_names.begin() + 4));
    for (const char* sys : {"MSysObjects", "MSysObjectsShadow", "MSysObjids", "MSysLocales", real.table}) {
      SCOPED_TRACE(sys);
      TablePtr a = FindTable(theirs.get(), sys);
      TablePtr b = FindTable(ours.get(), sys);
      ASSERT_TRUE(a && b);
      EXPECT_EQ(TableColumns(a.get()), TableColumns(b.get()));
    }

    // The first records hold the same values.
    TablePtr a = FindTable(theirs.get(), real.table);
    TablePtr b = FindTable(ours.get(), real.table);
    for (size_t i = 0; i < real.rows.size(); ++i) {
      edb_record_t* ra = nullptr;
      edb_record_t* rb = nullptr;
      ASSERT_EQ(edb_table_get_record(a.get(), static_cast<int>(i), &ra, nullptr), 1);
      ASSERT_EQ(edb_table_get_record(b.get(), static_cast<int>(i), &rb, nullptr), 1);
      RecordPtr pa(ra), pb(rb);
      for (int c = 0; c < static_cast<int>(real.columns.size()); ++c) {
        const uint8_t *da = nullptr, *dbytes = nullptr;
        size_t sa = 0, sb = 0;
        uint8_t fa = 0, fb = 0;
        ASSERT_EQ(edb_record_get_value(ra, c, &da, &sa, &fa, nullptr), 1);
        ASSERT_EQ(edb_record_get_value(rb, c, &dbytes, &sb, &fb, nullptr), 1);
        EXPECT_EQ(Bytes(reinterpret_cast<const char*>(da), sa), Bytes(reinterpret_cast<const char*>(dbytes), sb))
            << "record " << i << " column " << c;
        EXPECT_EQ(fa, fb) << "record " << i << " column " << c;
      }
    }

    // Byte for byte: the records' leaf data, and the catalog entries of the
    // table's columns (the object id aside when the real one differs).
    RawDb their_raw(real_path), our_raw(ours_path);
    const auto their_cat = their_raw.Catalog();
    const auto our_cat = our_raw.Catalog();
    const auto* their_table = FindCatalog(their_cat, 0, 1, real.table);
    const auto* our_table = FindCatalog(our_cat, 0, 1, real.table);
    ASSERT_TRUE(their_table && our_table);
    const auto their_leaves = their_raw.Leaves(their_table->fdp);
    const auto our_leaves = our_raw.Leaves(our_table->fdp);
    ASSERT_EQ(our_leaves.size(), real.rows.size());
    for (size_t i = 0; i < real.rows.size(); ++i)
      EXPECT_EQ(their_leaves.at(i).second, our_leaves.at(i).second) << "record " << i;
    for (const Column& col : real.columns) {
      const auto* x = FindCatalog(their_cat, their_table->objid_table, 2, col.name);
      const auto* y = FindCatalog(our_cat, our_table->objid_table, 2, col.name);
      ASSERT_TRUE(x && y) << col.name;
      Bytes xb = x->bytes, yb = y->bytes;
      if (!real.same_object_ids) xb.replace(4, 4, yb.substr(4, 4));
      EXPECT_EQ(xb, yb) << col.name;
    }
    // MSysObjects describes itself with the same records in both files.
    for (const char* name : {"ObjidTable", "RootFlag", "Name", "LocaleName"}) {
      const auto* x = FindCatalog(their_cat, 2, 2, name);
      const auto* y = FindCatalog(our_cat, 2, 2, name);
      ASSERT_TRUE(x && y) << name;
      EXPECT_EQ(x->bytes, y->bytes) << name;
    }
  }
}

TEST(EdbConventions, catalog_starts_on_page_4_owned_by_the_catalog_object) {
  const std::string path = (tw_test::ScratchDir() / "c.edb").string();
  WriteDatabase(Database(Options::Page(8192)), path);
  const Bytes bytes = ReadFileBytes(path);
  ASSERT_GE(bytes.size(), 6u * 8192);
  const size_t page4 = 5 * 8192;
  EXPECT_EQ(Get32(bytes, page4 + 24), 2u);  // owned by object 2
  EXPECT_EQ(Get32(bytes, page4 + 36) & 0x1, 0x1u);  // a root
  const size_t page1 = 2 * 8192;
  EXPECT_EQ(Get32(bytes, page1 + 24), 1u);  // the database's own root
  EXPECT_EQ(Bytes(bytes.data(), 2048), Bytes(bytes.data() + 8192, 2048));  // backup header
  EXPECT_EQ(Get32(bytes, 0), Xor32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4, 2044, 0x89abcdef));
  RawDb raw(path);
  const auto cat = raw.Catalog();
  ASSERT_FALSE(cat.empty());
  EXPECT_EQ(cat.front().name, "MSysObjects");
  EXPECT_EQ(cat.front().fdp, 4u);
}

}  // namespace
