// Pages and page trees: tag decoding on pages built in code, the page cache's
// byte budget, the structural checks of a tree walk and the search by key on
// writer-made databases.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "edbwriter/edb_samples.h"
#include "edbwriter/edb_writer.h"
#include "ese/edb_page_internal.h"
#include "ese/edb_page_tree_internal.h"
#include "ese/edb_table_internal.h"
#include "tests/common/testdata.h"
#include "tests/ese/ese_test_util.h"

namespace {

void Put16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  bytes.at(offset) = static_cast<uint8_t>(value);
  bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

edb_io_handle_t Io(uint32_t page_size, uint32_t revision = 0x14) {
  edb_io_handle_t io;
  io.format_version = 0x620;
  io.format_revision = revision;
  io.page_size = page_size;
  return io;
}

// A page with `tags` (offset word, size word) stored backwards from its end.
edb_page_t MakePage(uint32_t page_size, const std::vector<std::pair<uint16_t, uint16_t>>& tags) {
  edb_page_t page;
  page.data.assign(page_size, 0);
  Put16(page.data, 34, static_cast<uint16_t>(tags.size()));
  for (size_t i = 0; i < tags.size(); i++) {
    Put16(page.data, page_size - 4 * i - 2, tags[i].first);
    Put16(page.data, page_size - 4 * i - 4, tags[i].second);
  }
  for (size_t i = 0; i < 64; i++) page.data[40 + i] = static_cast<uint8_t>(0x80 + i);
  return page;
}

std::string ValueHex(const edb_page_t& page, size_t index) {
  edb::ByteView value;
  if (!page.GetValue(index, &value)) return "!";
  std::string out;
  char hex[3];
  for (size_t i = 0; i < value.size(); i++) {
    std::snprintf(hex, sizeof(hex), "%02x", value.data()[i]);
    out += hex;
  }
  return out;
}

}  // namespace

TEST(Pages, tags_are_masked_bounded_and_flagged) {
  // Tag 0: 2 bytes at 0; tag 1: 3 bytes at 4 with stray bits above the size
  // mask and value flags 0x02 (defunct) in the offset word; tag 2 reaches
  // past the page.
  edb_page_t page = MakePage(4096, {{0x0000, 0x0002}, {0x4004, 0xe003}, {0x0ff0, 0x0100}});
  ASSERT_EQ(edb_page_decode(&page, Io(4096), nullptr), 1);
  ASSERT_EQ(page.values.size(), 3u);
  EXPECT_EQ(ValueHex(page, 0), "8081");
  EXPECT_EQ(ValueHex(page, 1), "848586");
  EXPECT_EQ(page.values[1].flags, EDB_PAGE_VALUE_FLAG_IS_DEFUNCT);
  EXPECT_EQ(ValueHex(page, 2), "!");
  EXPECT_EQ(ValueHex(page, 3), "!");

  // A tag array that cannot fit between the header and the page end.
  edb_page_t too_many = MakePage(4096, {});
  Put16(too_many.data, 34, (4096 - 40) / 4 + 1);
  EXPECT_EQ(edb_page_decode(&too_many, Io(4096), nullptr), -1);

  // Large pages: flags come from the value's second byte and are cleared.
  edb_page_t large = MakePage(16384, {{0x0000, 0x0002}, {0x0010, 0x0002}});
  large.data[80 + 0x10] = 0x34;
  large.data[80 + 0x11] = 0xa2;
  ASSERT_EQ(edb_page_decode(&large, Io(16384), nullptr), 1);
  EXPECT_EQ(large.values[1].flags, 5);
  EXPECT_EQ(ValueHex(large, 1), "3402");
}

TEST(Pages, cache_is_bounded_in_bytes_whatever_the_page_size) {
  edb::PageCache cache(1024 * 1024);
  for (uint32_t number = 1; number <= 100; number++) {
    auto page = std::make_shared<edb_page_t>();
    page->data.assign(32768, 0);
    page->page_number = number;
    cache.Put(number, page);
  }
  EXPECT_LE(cache.bytes_held(), 1024u * 1024u);
  EXPECT_NE(cache.Get(100), nullptr);
  EXPECT_EQ(cache.Get(1), nullptr);
  // The default budget holds 1,024 pages of 32 KiB, not 8,189 (256 MiB).
  EXPECT_LE(edb::kPageCacheBytes, 64u * 1024u * 1024u);
}

namespace {

struct WrittenFile {
  std::filesystem::path path;
  tw_edbw::Layout layout;
};

WrittenFile Write(const std::string& sample) {
  WrittenFile written;
  written.path = tw_test::ScratchDir() / (sample + ".edb");
  written.layout = tw_edbw::WriteSample(sample, written.path.string());
  return written;
}

int CountRecords(const std::filesystem::path& path, const std::string& table_name) {
  ese_test::OpenFile file(path);
  edb_table_t* table = ese_test::OpenTable(file.get(), table_name);
  if (table == nullptr) return -2;
  int records = 0;
  const int result = edb_table_get_number_of_records(table, &records, nullptr);
  edb_table_free(&table, nullptr);
  return result == 1 ? records : -1;
}

}  // namespace

TEST(PageTrees, page_flags_and_neighbours_decide_whether_a_walk_goes_on) {
  const WrittenFile written = Write("large-table");
  const tw_edbw::TableLayout* large = written.layout.Find("Large");
  ASSERT_NE(large, nullptr);
  ASSERT_GE(large->records.depth, 2);
  const uint32_t page_size = written.layout.page_size;
  const auto original = ese_test::ReadAll(written.path);
  const size_t root = (static_cast<size_t>(large->records.root_page) + 1) * page_size;
  const size_t leaf = (static_cast<size_t>(large->records.leaf_pages.front()) + 1) * page_size;

  struct Case {
    const char* name;
    size_t page_offset;
    size_t field;
    uint32_t or_value;
    int expected;  // records, or -1
  };
  const Case cases[] = {
      {"flag 0x1000 on the root: the walk fails", root, 36, 0x1000, -1},
      {"flag 0x0010 on a leaf: the walk fails", leaf, 36, 0x0010, -1},
      {"flags 0x2000, 0x4000 and 0x10000 are read normally", root, 36, 0x16000, 3000},
      {"a branch page with a next page: the walk fails", root, 20, 77, -1},
      {"a leaf page with neighbours is read", leaf, 16, 5, 3000},
      {"a root page of another object: the walk fails", root, 24, 0x4000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = original;
    ese_test::PutU32(bytes, c.page_offset + c.field, ese_test::GetU32(bytes, c.page_offset + c.field) | c.or_value);
    auto path = written.path.parent_path() / "patched.edb";
    ese_test::WriteAll(path, bytes);
    EXPECT_EQ(CountRecords(path, "Large"), c.expected);
  }
}

TEST(PageTrees, search_by_key_finds_exact_keys_only) {
  const WrittenFile written = Write("all-types");
  const tw_edbw::TableLayout* layout = written.layout.Find("AllTypes");
  ASSERT_NE(layout, nullptr);
  ASSERT_FALSE(layout->long_value_ids.empty());
  const uint32_t id = layout->long_value_ids.front();
  const std::vector<uint8_t> big_endian = {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
                                           static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
  const std::vector<uint8_t> little_endian(big_endian.rbegin(), big_endian.rend());

  ese_test::OpenFile file(written.path);
  edb_table_t* table = ese_test::OpenTable(file.get(), "AllTypes");
  ASSERT_NE(table, nullptr);
  edb::PageTree* tree = table->context->long_values_tree.get();
  ASSERT_NE(tree, nullptr);

  struct Case {
    const char* name;
    std::vector<uint8_t> key;
    uint8_t flags;
    int expected;
    size_t data_size;  // of the found leaf
  };
  std::vector<uint8_t> first_segment = big_endian;
  first_segment.insert(first_segment.end(), {0, 0, 0, 0});
  std::vector<uint8_t> no_segment = big_endian;
  no_segment.insert(no_segment.end(), {0, 0, 0, 1});
  const Case cases[] = {
      {"the header leaf by its big-endian key", big_endian, 0, 1, 8},
      {"the same leaf with the key read backwards", little_endian, 1, 1, 8},
      {"the first segment", first_segment, 0, 1, 0},
      {"a segment key that no leaf has", no_segment, 0, 0, 0},
      {"a prefix of a key matches nothing", std::vector<uint8_t>(big_endian.begin(), big_endian.begin() + 3), 0, 0, 0},
      {"a key above every leaf", {0xff, 0xff, 0xff, 0xff}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edb_data_definition_t leaf;
    EXPECT_EQ(tree->GetLeafByKey(c.key.data(), c.key.size(), c.flags, &leaf), c.expected);
    if (c.expected == 1) {
      EXPECT_EQ(leaf.type, 'l');
      if (c.data_size) {
        EXPECT_EQ(leaf.data_size, c.data_size);
      }
    }
  }
  edb_data_definition_t leaf;
  EXPECT_EQ(tree->GetLeafByKey(big_endian.data(), 4, 2, &leaf), -1);  // flags above 1
  edb_table_free(&table, nullptr);
}

namespace {

// The record tree of a writer-made file, read through the reader's own page
// decoding on the undamaged file: where each branch node points and where
// its bytes lie, so that a test can damage one node or pointer.
struct BranchNode {
  uint32_t child = 0;
  size_t child_pointer_offset = 0;  // file offset of the u32 child page number
  size_t local_key_size_offset = 0;  // file offset of the u16 local key size
  std::vector<uint8_t> key;
};

class RecordTreeMap {
 public:
  explicit RecordTreeMap(const std::filesystem::path& path) : file_(path) {
    table_ = ese_test::OpenTable(file_.get(), "Large");
    if (table_ != nullptr) root_ = table_->context->records_tree->root_page_number();
  }
  ~RecordTreeMap() { edb_table_free(&table_, nullptr); }
  bool ok() const { return table_ != nullptr; }
  uint32_t root() const { return root_; }

  std::vector<BranchNode> Nodes(uint32_t page_number) const {
    std::vector<BranchNode> nodes;
    edb::PagePtr page = pages().GetPage(page_number);
    if (!page || (page->flags & EDB_PAGE_FLAG_IS_LEAF)) return nodes;
    for (size_t index = 1; index < page->values.size(); index++) {
      edb::NodeKey key;
      uint16_t data_offset = 0;
      edb::ByteView value;
      if (!edb::ReadNodeKey(*page, static_cast<uint16_t>(index), &key, &data_offset) || !page->GetValue(index, &value))
        continue;
      BranchNode node;
      value.ReadU32(data_offset, &node.child);
      const size_t value_offset = static_cast<size_t>(page->offset) + page->values[index].offset;
      node.child_pointer_offset = value_offset + data_offset;
      node.local_key_size_offset = value_offset + data_offset - 2 - key.local.size();
      for (size_t i = 0; i < key.size(); i++) node.key.push_back(key.at(i));
      nodes.push_back(node);
    }
    return nodes;
  }
  // Leaf pages below `page_number`, in key order.
  std::vector<uint32_t> LeafPages(uint32_t page_number) const {
    edb::PagePtr page = pages().GetPage(page_number);
    if (!page) return {};
    if (page->flags & EDB_PAGE_FLAG_IS_LEAF) return {page_number};
    std::vector<uint32_t> leaves;
    for (const BranchNode& node : Nodes(page_number)) {
      auto below = LeafPages(node.child);
      leaves.insert(leaves.end(), below.begin(), below.end());
    }
    return leaves;
  }
  int RecordsOn(uint32_t leaf_page) const {
    edb::PagePtr page = pages().GetPage(leaf_page);
    return page ? static_cast<int>(page->values.size()) - 1 : 0;
  }
  int RecordsBelow(uint32_t page_number) const {
    int records = 0;
    for (uint32_t leaf : LeafPages(page_number)) records += RecordsOn(leaf);
    return records;
  }
  // The key of the first record of a leaf page.
  std::vector<uint8_t> FirstKey(uint32_t leaf_page) const {
    edb::PagePtr page = pages().GetPage(leaf_page);
    edb_data_definition_t leaf;
    if (!page || edb::edb_page_tree_read_node_value(*page, pages().io(), 1, &leaf) != 1) return {};
    return leaf.key;
  }

 private:
  edb::PageSource& pages() const { return *table_->context->file->pages; }
  ese_test::OpenFile file_;
  edb_table_t* table_ = nullptr;
  uint32_t root_ = 0;
};

void PutU16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  bytes.at(offset) = static_cast<uint8_t>(value);
  bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

// What the reader makes of a damaged record tree: the record count, whether
// the "Id" values come in key order, the branches the walk skipped, and the
// search for the first key of every leaf page of the undamaged tree.
struct TreeReading {
  int records = -1;
  bool ids_in_order = true;
  int damaged_branches = 0;
  std::vector<int> search_results;  // per leaf page of the undamaged tree
};

TreeReading ReadDamagedTree(const std::filesystem::path& path, const std::vector<std::vector<uint8_t>>& keys) {
  TreeReading reading;
  ese_test::OpenFile file(path);
  edb_table_t* table = ese_test::OpenTable(file.get(), "Large");
  if (table == nullptr) return reading;
  if (edb_table_get_number_of_records(table, &reading.records, nullptr) != 1) reading.records = -1;
  int64_t previous_id = -1;
  for (int index = 0; index < reading.records; index++) {
    edb_record_t* record = nullptr;
    uint32_t id = 0;
    if (edb_table_get_record(table, index, &record, nullptr) != 1 ||
        edb_record_get_value_32bit(record, 0, &id, nullptr) != 1 || static_cast<int64_t>(id) <= previous_id)
      reading.ids_in_order = false;
    previous_id = id;
    edb_record_free(&record, nullptr);
  }
  edb::PageTree& tree = *table->context->records_tree;
  reading.damaged_branches = tree.damaged_branches();
  for (const auto& key : keys) {
    edb_data_definition_t leaf;
    reading.search_results.push_back(tree.GetLeafByKey(key.data(), key.size(), 0, &leaf));
  }
  edb_table_free(&table, nullptr);
  return reading;
}

}  // namespace

// A child is taken only where it belongs: at the level of the tree's leaves
// and with keys inside the range its parent node gives it. One that is not,
// and a node that cannot be read, is skipped and counted by the walk and by
// the search alike, and both go on: what the walk counts, the search finds,
// and a search never fails for one bad node.
TEST(PageTrees, descent_skips_children_out_of_level_or_key_range_and_unreadable_nodes) {
  const WrittenFile written = Write("large-table");
  RecordTreeMap map(written.path);
  ASSERT_TRUE(map.ok());
  const std::vector<BranchNode> root_nodes = map.Nodes(map.root());
  // Root, branch pages, leaves. Damage on the root's first node leaves two
  // of the three paths that fix the depth of the leaves (first, middle,
  // last node on every page) intact.
  ASSERT_EQ(root_nodes.size(), 2u);
  const uint32_t first_subtree = root_nodes[0].child;
  const std::vector<BranchNode> first_branch = map.Nodes(first_subtree);
  ASSERT_GE(first_branch.size(), 2u);
  const std::vector<uint32_t> all_leaves = map.LeafPages(map.root());
  std::vector<std::vector<uint8_t>> first_keys;
  for (uint32_t leaf : all_leaves) first_keys.push_back(map.FirstKey(leaf));
  const int total = map.RecordsBelow(map.root());
  ASSERT_EQ(total, 3000);

  const uint32_t first_leaf = first_branch[0].child;
  const uint32_t last_leaf = all_leaves.back();
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    uint32_t lost_page;  // the page whose records are lost
  };
  const Case cases[] = {
      {"a root node pointing at a leaf of its own subtree: a level skipped",
       [&](std::vector<uint8_t>& bytes) { ese_test::PutU32(bytes, root_nodes[0].child_pointer_offset, first_leaf); },
       first_subtree},
      {"a branch node pointing at the last leaf page: keys outside its range",
       [&](std::vector<uint8_t>& bytes) { ese_test::PutU32(bytes, first_branch[0].child_pointer_offset, last_leaf); },
       first_leaf},
      {"a root node pointing at the next subtree's branch page: skipped there, read at its own place",
       [&](std::vector<uint8_t>& bytes) {
         ese_test::PutU32(bytes, root_nodes[0].child_pointer_offset, root_nodes[1].child);
       },
       first_subtree},
      {"a root node whose local key runs past its value: unreadable",
       [&](std::vector<uint8_t>& bytes) { PutU16(bytes, root_nodes[0].local_key_size_offset, 0x7fff); },
       first_subtree},
  };
  const auto original = ese_test::ReadAll(written.path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = original;
    c.damage(bytes);
    const auto path = written.path.parent_path() / "damaged-tree.edb";
    ese_test::WriteAll(path, bytes);
    const std::vector<uint32_t> lost = map.LeafPages(c.lost_page);
    const std::set<uint32_t> lost_leaves(lost.begin(), lost.end());
    const int lost_records = map.RecordsBelow(c.lost_page);
    ASSERT_GT(lost_records, 0);
    const TreeReading reading = ReadDamagedTree(path, first_keys);
    EXPECT_EQ(reading.records, total - lost_records);
    EXPECT_TRUE(reading.ids_in_order) << "every page read at its own place";
    EXPECT_EQ(reading.damaged_branches, 1);
    ASSERT_EQ(reading.search_results.size(), all_leaves.size());
    for (size_t i = 0; i < all_leaves.size(); i++)
      EXPECT_EQ(reading.search_results[i], lost_leaves.count(all_leaves[i]) ? 0 : 1) << "leaf page " << all_leaves[i];
  }
}
