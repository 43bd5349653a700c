// Messaging layer of a Unicode PST: see pst_store.h.
//
// Objects and their nodes:
//   store properties 0x21, named-property map 0x61, root folder 0x122 and,
//   for a folder of index i, its properties (i << 5 | 2), hierarchy table
//   (| 0xD), contents table (| 0xE) and associated-contents table (| 0xF);
//   template tables 0x60D/0x60E/0x60F/0x610/0x671/0x692 give the columns of
//   new tables; a message (i << 5 | 4) keeps its recipients table (subnode
//   0x692), attachments table (subnode 0x671) and one subnode per
//   attachment (type 5), whose embedded message is a subnode of its own.
// An entry id is 4 zero bytes, the store's 16-byte record key and the node id.
#include "platform/outlook/pst/pst_store.h"

#include "platform/base/filetime.h"
#include "platform/base/random.h"
#include "platform/outlook/pst/pst_table_writer.h"

#include <algorithm>
#include <cstring>

namespace pst {

namespace {

// Column sets of the template tables, as Outlook writes them.
const std::vector<uint32_t> kHierarchyColumns = {
    0x0E300102, 0x0E330014, 0x0E340102, 0x0E380003, 0x3001001F, 0x36020003, 0x36030003,
    0x360A000B, 0x3613001F, 0x66350003, 0x66360003, 0x67F20003, 0x67F30003};
// Each entry is a property tag with the property id in the upper 16 bits and the value type in the
// lower 16, so 0x0037001F is property 0x0037 holding a UTF-16 string. InitNew lays these out for a
// new store; LoadExisting uses them only when the file's own template yields no columns.
const std::vector<uint32_t> kContentsColumns = {
    0x00170003, 0x001A001F, 0x00360003, 0x0037001F, 0x00390040, 0x0042001F, 0x0057000B,
    0x0058000B, 0x0070001F, 0x00710102, 0x0E03001F, 0x0E04001F, 0x0E060040, 0x0E070003,
    0x0E080003, 0x0E170003, 0x0E300102, 0x0E330014, 0x0E340102, 0x0E380003, 0x0E3C0102,
    0x0E3D0102, 0x10970003, 0x30080040, 0x30130102, 0x65C60003, 0x67F20003, 0x67F30003};
const std::vector<uint32_t> kAssocColumns = {
    0x001A001F, 0x0E070003, 0x0E170003, 0x3001001F, 0x67F20003, 0x67F30003, 0x6800001F,
    0x6803000B, 0x68051003, 0x682F001F, 0x70030003, 0x70040102, 0x70050102, 0x7006001F,
    0x70070003};
// Used only for the search contents template written by InitNew; the column sets kept for building
// folder tables do not include it.
const std::vector<uint32_t> kSearchContentsColumns = {
    0x00170003, 0x001A001F, 0x00360003, 0x0037001F, 0x0042001F, 0x0057000B, 0x0058000B,
    0x0E03001F, 0x0E04001F, 0x0E05001F, 0x0E060040, 0x0E070003, 0x0E080003, 0x0E170003,
    0x0E2A000B, 0x30080040, 0x67F10003, 0x67F20003, 0x67F30003};
// Attachment tables are built with exactly the attachment columns and are not widened, so any
// other attachment property is found only in the attachment's own property context.
const std::vector<uint32_t> kAttachmentColumns = {0x0E200003, 0x3704001F, 0x37050003, 0x370B0003,
                                                  0x67F20003, 0x67F30003};
const std::vector<uint32_t> kRecipientColumns = {
    0x0C150003, 0x0E0F000B, 0x0FF90102, 0x0FFE0003, 0x0FFF0102, 0x3001001F, 0x3002001F,
    0x3003001F, 0x300B0102, 0x39000003, 0x39FF001F, 0x3A40000B, 0x67F20003, 0x67F30003};

// This GUID and the next have the fixed indexes 1 and 2 in the named-property map and are not
// stored in its GUID stream; the GUIDs in that stream count from 3.
const std::array<uint8_t, 16> kPsMapi = {0x28, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const std::array<uint8_t, 16> kPsPublicStrings = {0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                  0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// From the process's one locked source: stores written on several threads
// at once share it safely.
Bytes RandomKey() { return RandomBytes(16); }

// Folds ASCII and Latin-1 capitals only, for example 0xC9 to 0xE9. 0xD7 lies within the Latin-1
// range but is the multiplication sign, so it is left alone. Letters of other scripts are compared
// with their case as it stands.
std::u16string Lower(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    else if (c >= 0xC0 && c <= 0xDE && c != 0xD7) c = char16_t(c + 32);
  return s;
}

// The file's own template decides the columns when it can be read. A missing node, a PstError
// while reading it or a template with no columns all end in the fallback, so a damaged template
// does not stop the store from opening.
std::vector<TableColumn> ColumnsOf(const Ndb& ndb, Nid template_nid, const std::vector<uint32_t>& fallback) {
  NodeEntry e;
  if (ndb.FindNode(template_nid, e)) {
    try {
      Table t = ReadTableContext(ndb, e.bid_data, e.bid_sub);
      if (!t.columns.empty()) return t.columns;
    } catch (const PstError&) {
    }
  }
  return LayOutColumns(fallback);
}

// Adds columns for tags a table's rows carry that it lacks.
std::vector<TableColumn> WidenColumns(const std::vector<TableColumn>& cols, const std::vector<PropMap>& rows) {
  // The existing tags go in first and new ones are appended as the rows are met, each once,
  // because every addition joins the list that the next search runs over.
  std::vector<uint32_t> tags;
  bool missing = false;
  for (const auto& c : cols) tags.push_back(c.tag);
  for (const PropMap& r : rows)
    for (const auto& [tag, v] : r) {
      // Object values are not made into columns.
      if (PropTypeOf(tag) == PT_OBJECT) continue;
      if (std::find(tags.begin(), tags.end(), tag) == tags.end()) {
        tags.push_back(tag);
        missing = true;
      }
    }
  // A new tag means the whole row layout is computed again, so rows must be built with the
  // returned columns and not with those passed in.
  return missing ? LayOutColumns(tags) : cols;
}

// A row of the columns' values; those of overrides, when given, replace
// those of props.
TableRow RowFrom(uint32_t row_id, const PropMap& props, const std::vector<TableColumn>& cols,
                 const PropMap* overrides = nullptr) {
  // Only tags that have a column reach the row. A column with no value in either map gets no entry
  // at all, rather than an empty one.
  TableRow r;
  r.row_id = row_id;
  for (const TableColumn& c : cols) {
    if (overrides) {
      auto o = overrides->find(c.tag);
      if (o != overrides->end()) {
        r.values[c.tag] = o->second;
        continue;
      }
    }
    auto it = props.find(c.tag);
    if (it != props.end()) r.values[c.tag] = it->second;
  }
  return r;
}

// The bodies: never columns of a folder's tables, and the largest values a
// message has.
bool IsBody(uint32_t tag) { return tag == tags::kBody || tag == tags::kBodyHtml || tag == tags::kRtfCompressed; }

}  // namespace

// Orders the keys of named_. Only the member in use is compared, name for string names and lid for
// numeric ones, so a leftover value in the other member cannot make two equal names differ.
bool NamedProp::operator<(const NamedProp& o) const {
  if (guid != o.guid) return guid < o.guid;
  if (is_string != o.is_string) return is_string < o.is_string;
  if (is_string) return name < o.name;
  return lid < o.lid;
}

// A folder as this process knows it: properties, and each of its three
// tables as read from the file until the first change, then as a writer.
struct PstStore::FolderState {
  // The values index read, writer and the type list in TableNid, so their order and numbering must
  // stay in step with all three.
  enum Kind { kHierarchy = 0, kContents = 1, kAssoc = 2 };
  Nid nid = 0;
  Nid parent = 0;
  PropMap props;
  // Holds rows only while the writer of the same kind is null. Writer() empties it on the switch,
  // so row data must be reached through RowIds and RowCount, which test the writer first.
  Table read[3];
  std::unique_ptr<TableWriter> writer[3];
  // Number of contents rows whose message flags lack bit 0. State counts it from the rows, adding
  // and replacing messages adjust it, and StoreFolderPc writes it out.
  uint32_t unread = 0;
  // What the last StoreNode call returned for the property context; it is handed back to the next
  // one.
  StoredLeaves pc_leaves;

  // A folder and its tables share one node index and differ in the type bits: folder 0x8022 has
  // index 0x401, so its contents table is 0x802E.
  static Nid TableNid(Nid folder, int kind) {
    static const uint32_t kTypes[] = {kNidTypeHierarchyTable, kNidTypeContentsTable, kNidTypeAssocContentsTable};
    return MakeNid(kTypes[kind], NidIndexOf(folder));
  }
  std::vector<uint32_t> RowIds(const Ndb& ndb, int kind) const {
    if (writer[kind]) return writer[kind]->RowIds(ndb);
    std::vector<uint32_t> ids;
    for (const TableRow& r : read[kind].rows) ids.push_back(r.row_id);
    return ids;
  }
  size_t RowCount(int kind) const { return writer[kind] ? writer[kind]->RowCount() : read[kind].rows.size(); }
  // The switch from read table to writer happens once and is one-way for the life of this state.
  // The read copy is dropped afterwards so that the rows are not held twice.
  TableWriter& Writer(Ndb& ndb, int kind) {
    if (!writer[kind]) {
      writer[kind] = TableWriter::FromTable(ndb, read[kind]);
      read[kind] = Table();
    }
    return *writer[kind];
  }
  // Creates the writer if there is none yet, which is how a new folder's empty tables get written
  // although nothing was put in them.
  void Store(Ndb& ndb, int kind) { Writer(ndb, kind).Store(ndb, TableNid(nid, kind)); }
};

// The constructor and destructor are defined here, below FolderState, because destroying the owned
// folder states needs the complete type.
PstStore::PstStore() = default;
PstStore::~PstStore() = default;

std::unique_ptr<PstStore> PstStore::Create(const std::string& path, const std::u16string& display_name, Crypt crypt) {
  std::unique_ptr<PstStore> s(new PstStore());
  s->ndb_ = Ndb::Create(path, crypt);
  s->InitNew(display_name);
  return s;
}

std::unique_ptr<PstStore> PstStore::Open(const std::string& path, bool writable) {
  std::unique_ptr<PstStore> s(new PstStore());
  s->ndb_ = Ndb::Open(path, writable);
  s->LoadExisting();
  return s;
}

uint64_t PstStore::FileSize() const { return ndb_->FileEof(); }

// Builds a complete empty store in dependency order: the store object, templates and name map
// first, then the folders, then their rows in the parents' tables, and one commit at the end.
void PstStore::InitNew(const std::u16string& display_name) {
  Ndb& n = *ndb_;
  Bytes key = RandomKey();
  std::copy(key.begin(), key.end(), record_key_.begin());
  ipm_subtree_ = MakeNid(kNidTypeNormalFolder, 0x401);
  search_root_ = MakeNid(kNidTypeNormalFolder, 0x402);
  deleted_items_ = MakeNid(kNidTypeNormalFolder, 0x403);
  // These three ids are fixed here instead of being drawn from NewNid, so they are reserved before
  // any other node is made.
  for (Nid f : {ipm_subtree_, search_root_, deleted_items_}) n.ReserveNid(f);

  // 24 bytes: 4 zero bytes, the record key at offset 4 and the node id at offset 20, where
  // LoadExisting reads it back. The record key must be set before this is called.
  auto entry_id = [&](Nid nid) {
    Bytes b(24, 0);
    std::memcpy(b.data() + 4, record_key_.data(), 16);
    Wr32(b.data() + 20, nid);
    return b;
  };
  PropMap store;
  store[tags::kRecordKey] = key;
  store[tags::kDisplayName] = ValueUtf16(display_name);
  store[0x35E00102] = entry_id(ipm_subtree_);    // IPM subtree
  store[0x35E30102] = entry_id(deleted_items_);  // wastebasket
  store[0x35E70102] = entry_id(search_root_);    // finder
  store[0x35DF0003] = ValueU32(0x89);            // valid folder mask: subtree, wastebasket, finder
  store[0x67FF0003] = ValueU32(0);               // no password
  StoreNode(n, kNidMessageStore, 0, BuildPropertyContext(n, store), nullptr);

  // Template tables: columns only.
  hierarchy_cols_ = LayOutColumns(kHierarchyColumns);
  contents_cols_ = LayOutColumns(kContentsColumns);
  assoc_cols_ = LayOutColumns(kAssocColumns);
  recipient_cols_ = LayOutColumns(kRecipientColumns);
  attachment_cols_ = LayOutColumns(kAttachmentColumns);
  const std::pair<Nid, const std::vector<TableColumn>*> templates[] = {
      {kNidHierarchyTableTemplate, &hierarchy_cols_}, {kNidContentsTableTemplate, &contents_cols_},
      {kNidAssocContentsTableTemplate, &assoc_cols_}, {kNidAttachmentTableTemplate, &attachment_cols_},
      {kNidRecipientTableTemplate, &recipient_cols_}};
  // The empty row list makes each template a table with columns and no rows. ColumnsOf later reads
  // these same nodes when the store is opened.
  for (const auto& [nid, cols] : templates) StoreNode(n, nid, 0, BuildTableContext(n, *cols, {}), nullptr);
  std::vector<TableColumn> search_cols = LayOutColumns(kSearchContentsColumns);
  StoreNode(n, kNidSearchContentsTableTemplate, 0, BuildTableContext(n, search_cols, {}), nullptr);

  // Search management objects: present and empty.
  for (Nid nid : {kNidSearchManagementQueue, kNidSearchActivityList, kNidSearchDomainObject,
                  kNidSearchGathererQueue, kNidSearchGathererDescriptor, kNidSearchGathererFolderQueue})
    n.PutNode(NodeEntry{nid, 0, 0, 0});

  // Named-property map: 251 buckets, seeded with the common properties
  // Outlook itself maps in every store (readers expect a non-empty map).
  const std::array<uint8_t, 16> kPsetidCommon = {0x08, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  // The map is still empty here and NamedPropId hands out the next free id, so the list order
  // fixes the ids: 0x8503 becomes 0x8000 and 0x8580 becomes 0x8004.
  for (uint32_t lid : {0x8503u, 0x8506u, 0x8516u, 0x8517u, 0x8580u}) {
    NamedProp np;
    np.guid = kPsetidCommon;
    np.lid = lid;
    NamedPropId(np);
  }
  named_dirty_ = true;
  StoreNameMap();

  // Folders: root, its two children, and Deleted Items below the top.
  auto make = [&](Nid nid, Nid parent, const std::u16string& name) {
    // Registers the folder in the cache without writing it, so that State finds it there when a
    // child's row is added, before any commit.
    auto f = std::make_unique<FolderState>();
    f->nid = nid;
    f->parent = parent;
    f->props[tags::kDisplayName] = ValueUtf16(name);
    f->props[tags::kContentCount] = ValueU32(0);
    f->props[tags::kContentUnreadCount] = ValueU32(0);
    f->props[tags::kSubfolders] = ValueBool(false);
    f->read[FolderState::kHierarchy].columns = hierarchy_cols_;
    f->read[FolderState::kContents].columns = contents_cols_;
    f->read[FolderState::kAssoc].columns = assoc_cols_;
    // The reference is taken before the pointer moves into the map. The state itself stays where
    // it is on the heap, so the returned pointer survives later insertions.
    FolderState& ref = *f;
    folders_[nid] = std::move(f);
    return &ref;
  };
  // The root is its own parent, and UpdateHierarchyRow stops at it for that reason.
  FolderState* root = make(kNidRootFolder, kNidRootFolder, u"");
  FolderState* top = make(ipm_subtree_, kNidRootFolder, u"Top of Personal Folders");
  FolderState* search = make(search_root_, kNidRootFolder, u"Search Root");
  FolderState* deleted = make(deleted_items_, ipm_subtree_, u"Deleted Items");
  root->props[tags::kSubfolders] = ValueBool(true);
  top->props[tags::kSubfolders] = ValueBool(true);
  top->props[0x66350003] = ValueU32(0);
  top->props[0x66360003] = ValueU32(0);
  // Every folder and its three tables are written before any row is added, so each parent already
  // exists in full when its children are entered.
  for (FolderState* f : {root, top, search, deleted}) {
    StoreFolderPc(*f);
    for (int k = 0; k < 3; ++k) f->Store(n, k);
  }
  // Puts two rows in the root's hierarchy table and one, Deleted Items, in the top folder's.
  for (FolderState* f : {top, search, deleted}) UpdateHierarchyRow(*f);
  // The subfolder flags now agree with the rows just added.
  StoreFolderPc(*root);
  // The top folder's row in the root was made before Deleted Items was entered and still says it
  // has no subfolders. Its properties are recomputed here first, because the row is copied from
  // them.
  StoreFolderPc(*top);
  UpdateHierarchyRow(*top);
  Commit();
}

void PstStore::LoadExisting() {
  NodeEntry e;
  if (!ndb_->FindNode(kNidMessageStore, e)) throw PstError("PST file has no message store");
  PropMap store = ReadPropertyContext(*ndb_, e);
  auto rk = store.find(tags::kRecordKey);
  // A record key that is absent or not 16 bytes long leaves record_key_ unchanged and does not
  // stop the file from opening.
  if (rk != store.end() && rk->second.size() == 16) std::copy(rk->second.begin(), rk->second.end(), record_key_.begin());
  auto nid_of = [&](uint32_t tag) -> Nid {
    auto it = store.find(tag);
    // An absent entry id, or one of the wrong length, gives node id 0. Only the top folder is
    // required below; the other two may stay 0.
    if (it == store.end() || it->second.size() != 24) return 0;
    return Rd32(it->second.data() + 20);
  };
  ipm_subtree_ = nid_of(0x35E00102);
  deleted_items_ = nid_of(0x35E30102);
  search_root_ = nid_of(0x35E70102);
  if (!ipm_subtree_) throw PstError("PST file names no top folder");
  hierarchy_cols_ = ColumnsOf(*ndb_, kNidHierarchyTableTemplate, kHierarchyColumns);
  contents_cols_ = ColumnsOf(*ndb_, kNidContentsTableTemplate, kContentsColumns);
  assoc_cols_ = ColumnsOf(*ndb_, kNidAssocContentsTableTemplate, kAssocColumns);
  recipient_cols_ = ColumnsOf(*ndb_, kNidRecipientTableTemplate, kRecipientColumns);
  attachment_cols_ = ColumnsOf(*ndb_, kNidAttachmentTableTemplate, kAttachmentColumns);
  // Named properties.
  if (ndb_->FindNode(kNidNameToIdMap, e)) {
    PropMap map = ReadPropertyContext(*ndb_, e);
    // Indexing a stream that is absent yields empty bytes, so a map without entries simply adds no
    // names.
    const Bytes& guids = map[0x00020102];
    const Bytes& entries = map[0x00030102];
    const Bytes& strings = map[0x00040102];
    // Each entry is 8 bytes: a 4-byte number or string offset, 2 bytes of GUID index and string
    // flag, and a 2-byte property index. An incomplete entry at the end is ignored.
    for (size_t o = 0; o + 8 <= entries.size(); o += 8) {
      NamedProp np;
      const uint32_t id = Rd32(entries.data() + o);
      const uint16_t g = Rd16(entries.data() + o + 4);
      const uint16_t idx = Rd16(entries.data() + o + 6);
      // The low bit of g is the string flag and the rest is the GUID index. A g of 7 gives index 3
      // and a string name, whose GUID is the first 16 bytes of the GUID stream.
      const uint16_t gi = g >> 1;
      if (gi == 1) np.guid = kPsMapi;
      else if (gi == 2) np.guid = kPsPublicStrings;
      else if (gi >= 3 && size_t(gi - 3) * 16 + 16 <= guids.size())
        std::copy(guids.begin() + (gi - 3) * 16, guids.begin() + (gi - 3) * 16 + 16, np.guid.begin());
      else continue;
      np.is_string = g & 1;
      if (np.is_string) {
        // The 4-byte length must lie inside the stream before it is read. The length is then
        // checked against what remains by subtraction, which this first test keeps from going
        // below zero. An entry that fails either test is skipped, and the others still load.
        if (size_t(id) + 4 > strings.size()) continue;
        const uint32_t len = Rd32(strings.data() + id);
        if (len > strings.size() - id - 4) continue;
        np.name = Utf16Of(Bytes(strings.begin() + id + 4, strings.begin() + id + 4 + len));
      } else {
        np.lid = id;
      }
      // The file stores the index relative to 0x8000, so index 4 is property id 0x8004.
      // StoreNameMap subtracts the same base.
      named_[np] = uint16_t(0x8000 + idx);
    }
  }
}

// Reads the message store's properties from the file on each call; nothing is cached.
std::u16string PstStore::DisplayName() const {
  NodeEntry e;
  if (!ndb_->FindNode(kNidMessageStore, e)) return u"";
  PropMap store = ReadPropertyContext(*ndb_, e);
  return Utf16Of(store[tags::kDisplayName]);
}

// Returns the cached folder or loads it with its three tables. The reference holds while other
// folders are added, but not past ForgetFailedChange, which clears the cache.
PstStore::FolderState& PstStore::State(Nid folder) {
  auto it = folders_.find(folder);
  if (it != folders_.end()) return *it->second;
  NodeEntry e;
  if (NidTypeOf(folder) != kNidTypeNormalFolder || !ndb_->FindNode(folder, e))
    throw PstError("no such folder " + std::to_string(folder));
  auto f = std::make_unique<FolderState>();
  f->nid = folder;
  f->parent = e.nid_parent;
  f->props = ReadPropertyContext(*ndb_, e);
  // A folder without a table node of this type gets an empty table with the store's default
  // columns, so later changes can add rows as usual.
  auto table = [&](uint32_t type, const std::vector<TableColumn>& cols) {
    NodeEntry t;
    if (ndb_->FindNode(MakeNid(type, NidIndexOf(folder)), t)) return ReadTableContext(*ndb_, t.bid_data, t.bid_sub);
    Table empty;
    empty.columns = cols;
    return empty;
  };
  f->read[FolderState::kHierarchy] = table(kNidTypeHierarchyTable, hierarchy_cols_);
  f->read[FolderState::kContents] = table(kNidTypeContentsTable, contents_cols_);
  f->read[FolderState::kAssoc] = table(kNidTypeAssocContentsTable, assoc_cols_);
  // The unread count comes from the rows and not from the folder's stored property. A row without
  // message flags counts as read.
  for (const TableRow& r : f->read[FolderState::kContents].rows) {
    auto it = r.values.find(tags::kMessageFlags);
    if (it != r.values.end() && !(U32Of(it->second) & 1)) ++f->unread;
  }
  FolderState& ref = *f;
  folders_[folder] = std::move(f);
  return ref;
}

FolderInfo PstStore::Folder(Nid folder) {
  FolderState& f = State(folder);
  FolderInfo info;
  info.nid = folder;
  info.parent = f.parent;
  info.name = Utf16Of(f.props[tags::kDisplayName]);
  auto cc = f.props.find(tags::kContainerClass);
  if (cc != f.props.end()) info.container_class = Utf16Of(cc->second);
  // The counts and the subfolder flag come from the tables in memory, so they include changes the
  // stored properties may not show yet.
  info.content_count = uint32_t(f.RowCount(FolderState::kContents));
  info.assoc_count = uint32_t(f.RowCount(FolderState::kAssoc));
  info.has_subfolders = f.RowCount(FolderState::kHierarchy) != 0;
  return info;
}

std::vector<FolderInfo> PstStore::SubFolders(Nid folder) {
  std::vector<FolderInfo> out;
  for (Nid k : State(folder).RowIds(*ndb_, FolderState::kHierarchy)) {
    // Rows for other node types, and rows whose node no longer exists, are passed over, so the
    // result can be shorter than the hierarchy table.
    if (NidTypeOf(k) != kNidTypeNormalFolder) continue;
    NodeEntry e;
    if (!ndb_->FindNode(k, e)) continue;
    out.push_back(Folder(k));
  }
  return out;
}

// Both slashes separate, and empty parts are dropped, so doubled or trailing separators do not
// matter: \\Personal\Inbox/Old gives Personal, Inbox and Old, and only the leading double
// backslash makes Personal the store's name.
bool PstStore::FindFolder(const std::u16string& path, Nid& out) {
  std::vector<std::u16string> parts;
  std::u16string cur;
  for (char16_t c : path) {
    if (c == u'\\' || c == u'/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  // A leading "\\<store name>" names this store.
  if (path.rfind(u"\\\\", 0) == 0 && !parts.empty()) {
    if (Lower(parts[0]) != Lower(DisplayName())) return false;
    parts.erase(parts.begin());
  }
  // The walk starts at the top folder, so an empty path, or one naming only the store, finds that
  // folder.
  Nid at = ipm_subtree_;
  for (const std::u16string& p : parts) {
    bool found = false;
    // Among siblings whose names differ only in case, the first in row order wins.
    for (const FolderInfo& f : SubFolders(at)) {
      if (Lower(f.name) == Lower(p)) {
        at = f.nid;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  // The result is written only on success; after a false return the caller's value is unchanged.
  out = at;
  return true;
}

// Recomputes the counts and the subfolder flag from the tables before writing, so any row change
// must come first. Values set by hand for these properties are overwritten.
void PstStore::StoreFolderPc(FolderState& f) {
  f.props[tags::kContentCount] = ValueU32(uint32_t(f.RowCount(FolderState::kContents)));
  f.props[tags::kSubfolders] = ValueBool(f.RowCount(FolderState::kHierarchy) != 0);
  // The associated count is written only if the folder already carries it or has such items, so
  // other folders do not gain the property.
  if (f.props.count(tags::kAssocContentCount) || f.RowCount(FolderState::kAssoc) != 0)
    f.props[tags::kAssocContentCount] = ValueU32(uint32_t(f.RowCount(FolderState::kAssoc)));
  f.props[tags::kContentUnreadCount] = ValueU32(f.unread);
  f.pc_leaves = StoreNode(*ndb_, f.nid, f.parent, BuildPropertyContext(*ndb_, f.props), &f.pc_leaves);
}

// Copies the folder's properties into its row in the parent's hierarchy table. Call it after
// StoreFolderPc, or the row gets the old counts.
void PstStore::UpdateHierarchyRow(FolderState& f) {
  if (f.nid == kNidRootFolder) return;
  FolderState& parent = State(f.parent);
  // The row version goes into a copy, which keeps it out of the folder's own stored properties.
  PropMap values = f.props;
  values[tags::kLtpRowVer] = ValueU32(row_version_++);
  parent.Writer(*ndb_, FolderState::kHierarchy).Put(*ndb_, f.nid, values);
  parent.Store(*ndb_, FolderState::kHierarchy);
}

// A change that fails part-way (a write refused on a full disk, damage met
// on the way) has already changed what this process holds: the node
// database's maps, trees and header, and the cached folders' tables, which
// name the change's blocks. The database forgets it and the folders are
// read again from the file, so the next change starts from the file as the
// last completed one left it. A completed change pays nothing for this; a
// failed one makes the next change in its folder read that folder's tables
// again, in time with their rows.
template <class Fn>
decltype(auto) PstStore::Change(Fn&& change) {
  // Runs one whole change, commit included, and passes its result through, whether a node id or
  // nothing. The state is reset before the first exception is rethrown, so the caller sees the
  // original failure.
  try {
    return change();
  } catch (...) {
    ForgetFailedChange();
    throw;
  }
}

void PstStore::ForgetFailedChange() {
  // All folders go, not just the one being changed, because a change also edits its parent's
  // table. Every FolderState reference taken before this is dead afterwards.
  folders_.clear();
  named_dirty_ = true;  // names mapped since the last commit may not be in the file
  try {
    // Names mapped in named_ are not undone here: they keep their ids and are written with the
    // next change.
    ndb_->Rollback();
  } catch (const PstError&) {
    // The file could not be read back: the database refuses every later
    // change with that reason, and the failure reported stays the first.
  }
}

Nid PstStore::CreateFolder(Nid parent_nid, const std::u16string& name, const std::u16string& container_class) {
  return Change([&] { return CreateFolderNow(parent_nid, name, container_class); });
}

Nid PstStore::CreateFolderNow(Nid parent_nid, const std::u16string& name, const std::u16string& container_class) {
  // Loading the parent first means an unknown parent throws before a node id is taken. The
  // reference stays good when the new folder is added to the cache below.
  FolderState& parent = State(parent_nid);
  const Nid nid = ndb_->NewNid(kNidTypeNormalFolder);
  auto f = std::make_unique<FolderState>();
  f->nid = nid;
  f->parent = parent_nid;
  f->props[tags::kDisplayName] = ValueUtf16(name);
  if (!container_class.empty()) f->props[tags::kContainerClass] = ValueUtf16(container_class);
  f->read[FolderState::kHierarchy].columns = hierarchy_cols_;
  f->read[FolderState::kContents].columns = contents_cols_;
  f->read[FolderState::kAssoc].columns = assoc_cols_;
  FolderState& ref = *f;
  folders_[nid] = std::move(f);
  // The properties and the three empty tables are written before the row in the parent, which
  // copies the finished properties.
  StoreFolderPc(ref);
  for (int k = 0; k < 3; ++k) ref.Store(*ndb_, k);
  UpdateHierarchyRow(ref);
  // The parent now has a subfolder: its own flag and its row above.
  const bool had = U32Of(parent.props[tags::kSubfolders]) != 0;
  StoreFolderPc(parent);
  if (!had) UpdateHierarchyRow(parent);
  Commit();
  return nid;
}

std::vector<Nid> PstStore::Messages(Nid folder, bool associated) {
  return State(folder).RowIds(*ndb_, associated ? FolderState::kAssoc : FolderState::kContents);
}

namespace {

// Reads a message object: its properties and, through its subnodes, its
// recipients and attachments.
Message ReadMessageAt(const Ndb& ndb, Bid bid_data, Bid bid_sub, int depth) {
  // The message asked for has depth 0, so up to eight levels of embedded messages are read. The
  // limit also ends the recursion in a file whose messages contain themselves.
  if (depth > 8) throw PstError("embedded messages nested too deep");
  Message m;
  m.props = ReadPropertyContext(ndb, bid_data, bid_sub);
  std::map<Nid, SubnodeEntry> subs;
  // Indexed by node id because the attachments table names its subnodes by row id.
  for (const SubnodeEntry& s : ndb.ReadSubnodes(bid_sub)) subs[s.nid] = s;
  auto rt = subs.find(kNidSubnodeRecipientTable);
  if (rt != subs.end()) {
    Table t = ReadTableContext(ndb, rt->second.bid_data, rt->second.bid_sub);
    for (TableRow& r : t.rows) m.recipients.push_back(std::move(r.values));
  }
  auto at = subs.find(kNidSubnodeAttachmentTable);
  if (at != subs.end()) {
    Table t = ReadTableContext(ndb, at->second.bid_data, at->second.bid_sub);
    for (const TableRow& r : t.rows) {
      auto s = subs.find(r.row_id);
      // A row whose subnode is missing is skipped and the rest of the message is still read.
      if (s == subs.end()) continue;
      Attachment a;
      a.props = ReadPropertyContext(ndb, s->second.bid_data, s->second.bid_sub);
      auto obj = a.props.find(tags::kAttachDataObject);
      // The value starts with the embedded message's node id. It is looked up among the
      // attachment's own subnodes, not the message's; if it is not there, embedded stays null and
      // the attachment is kept.
      if (obj != a.props.end() && obj->second.size() >= 4) {
        const Nid enid = Rd32(obj->second.data());
        for (const SubnodeEntry& es : ndb.ReadSubnodes(s->second.bid_sub))
          if (es.nid == enid)
            a.embedded = std::make_shared<Message>(ReadMessageAt(ndb, es.bid_data, es.bid_sub, depth + 1));
      }
      m.attachments.push_back(std::move(a));
    }
  }
  return m;
}

}  // namespace

Message PstStore::ReadMessage(Nid message) {
  NodeEntry e;
  if (!ndb_->FindNode(message, e)) throw PstError("no such message " + std::to_string(message));
  return ReadMessageAt(*ndb_, e.bid_data, e.bid_sub, 0);
}

// Fetches a single property from each message instead of reading whole messages.
std::vector<std::u16string> PstStore::MessageTexts(Nid folder, const NamedProp& name) {
  std::vector<std::u16string> texts;
  const auto mapped = named_.find(name);  // looked up, never added
  if (mapped == named_.end()) return texts;
  // The tag asks for a UTF-16 string, so a value stored under the same id with another type is not
  // found.
  const uint32_t tag = MakeTag(mapped->second, 0x001F);
  for (Nid message : Messages(folder)) {
    NodeEntry e;
    if (!ndb_->FindNode(message, e)) throw PstError("no such message " + std::to_string(message));
    Bytes value;
    // Messages without the property add nothing, so positions in the result do not match those in
    // Messages.
    if (ReadPropertyContextValue(*ndb_, e, tag, &value)) texts.push_back(Utf16Of(value));
  }
  return texts;
}

// Writes one message object. For a top-level message (as_subnode null) the
// node nid is put in the node tree; for an embedded one, as_subnode receives
// the entry to place in the attachment's subnode tree.
Nid PstStore::WriteMessageObject(const Message& m, Nid nid, SubnodeEntry* as_subnode, uint32_t& size_out,
                                 PropMap* stored_props) {
  Ndb& n = *ndb_;
  // Collects the recipients table, attachments, attachments table and any subnodes of the property
  // context. The subnode tree is written from it once, at the end.
  std::vector<SubnodeEntry> subs;
  uint64_t size = 0;
  // What this writer sets or adds; the message's own values are not copied
  // (they hold its bodies): own's values replace them where both have one.
  PropMap own;
  const PropMap& given = m.props;
  const uint64_t now = CurrentFiletime();
  if (!given.count(tags::kMessageClass)) own[tags::kMessageClass] = ValueUtf16(u"IPM.Note");
  if (!given.count(tags::kCreationTime)) own[tags::kCreationTime] = ValueU64(now);
  if (!given.count(tags::kLastModificationTime)) own[tags::kLastModificationTime] = ValueU64(now);
  if (!given.count(tags::kSearchKey)) own[tags::kSearchKey] = RandomKey();
  if (!given.count(tags::kImportance)) own[tags::kImportance] = ValueU32(1);
  auto given_flags = given.find(tags::kMessageFlags);
  // A message given without flags is stored as read, since bit 0 set means read.
  uint32_t flags = given_flags == given.end() ? 1 : U32Of(given_flags->second);
  // Bit 0x10 follows the actual attachments whatever the caller gave: flags 0x11 with no
  // attachments are stored as 0x01.
  flags = m.attachments.empty() ? (flags & ~0x10u) : (flags | 0x10u);
  own[tags::kMessageFlags] = ValueU32(flags);

  // Recipients table, always present.
  {
    // Works on a copy, so the defaults filled in below do not show in the caller's message.
    std::vector<PropMap> rows = m.recipients;
    for (size_t i = 0; i < rows.size(); ++i) {
      rows[i][tags::kRowid] = ValueU32(uint32_t(i));
      if (!rows[i].count(tags::kObjectType)) rows[i][tags::kObjectType] = ValueU32(6);
      if (!rows[i].count(tags::kRecipientType)) rows[i][tags::kRecipientType] = ValueU32(1);
      if (!rows[i].count(0x39000003)) rows[i][0x39000003] = ValueU32(0);
    }
    // Recipients may carry properties the template lacks. Widening affects this message's table
    // only; recipient_cols_ stays as it is.
    std::vector<TableColumn> cols = WidenColumns(recipient_cols_, rows);
    std::vector<TableRow> trows;
    for (size_t i = 0; i < rows.size(); ++i) {
      TableRow r = RowFrom(uint32_t(i), rows[i], cols);
      r.values[tags::kLtpRowVer] = ValueU32(uint32_t(i + 1));
      trows.push_back(std::move(r));
    }
    BuiltNode t = BuildTableContext(n, cols, trows);
    std::vector<Bid> ids;
    std::vector<Ndb::Leaf> leaves;
    // The leaves point into the built blocks, so t must live until WriteDataTree has returned.
    for (const Bytes& b : t.blocks) leaves.push_back({&b, 0});
    for (const Bytes& b : t.blocks) size += b.size();
    subs.push_back(SubnodeEntry{kNidSubnodeRecipientTable, n.WriteDataTree(leaves), n.WriteSubnodeTree(t.subnodes)});
  }
  // Attachments: one subnode each, then their table.
  if (!m.attachments.empty()) {
    std::vector<TableRow> rows;
    for (size_t i = 0; i < m.attachments.size(); ++i) {
      const Attachment& a = m.attachments[i];
      // The same id serves as subnode id and as row id in the attachments table, which is how
      // ReadMessageAt pairs them. The first attachment gets index 0x401 and thus id 0x8025.
      const Nid anid = MakeNid(kNidTypeAttachment, uint32_t(0x401 + i));
      // As for the message: a.props (holding the data) is not copied; ap_own
      // replaces or adds to it. An embedded message drops the binary data.
      PropMap embedded_props;
      const PropMap* ap = &a.props;
      PropMap ap_own;
      std::vector<SubnodeEntry> asubs;
      uint32_t data_size = 0;
      if (a.embedded) {
        SubnodeEntry es;
        uint32_t esize = 0;
        const Nid enid = MakeNid(kNidTypeNormalMessage, uint32_t(0x401 + i));
        // Recurses to write the inner message first, because its size is needed in the object
        // value. Passing es keeps the inner message out of the node tree; its entry goes under
        // this attachment instead.
        WriteMessageObject(*a.embedded, enid, &es, esize);
        asubs.push_back(es);
        Bytes obj;
        // The object value is 8 bytes: the node id, which ReadMessageAt follows, and then the
        // size.
        Put32(obj, enid);
        Put32(obj, esize);
        // The one case where the attachment's properties are copied, since the binary data has to
        // be taken out of them.
        embedded_props = a.props;
        embedded_props.erase(tags::kAttachDataBinary);
        ap = &embedded_props;
        ap_own[tags::kAttachDataObject] = obj;
        ap_own[tags::kAttachMethod] = ValueU32(5);
        data_size = esize;
      } else {
        auto d = ap->find(tags::kAttachDataBinary);
        data_size = d == ap->end() ? 0 : uint32_t(d->second.size());
        if (!ap->count(tags::kAttachMethod)) ap_own[tags::kAttachMethod] = ValueU32(1);
      }
      auto ap_has = [&](uint32_t tag) { return ap_own.count(tag) || ap->count(tag); };
      if (!ap_has(tags::kRenderingPosition)) ap_own[tags::kRenderingPosition] = ValueU32(0xFFFFFFFF);
      if (!ap_has(tags::kObjectType)) ap_own[tags::kObjectType] = ValueU32(7);
      size_t ap_count = ap->size();
      // Counts distinct tags: an own value that replaces a given one adds nothing.
      for (const auto& [tag, v] : ap_own) ap_count += ap->count(tag) ? 0 : 1;
      // The size is an estimate, the data plus 64 bytes per property: 1000 bytes of data and 10
      // properties give 1640.
      ap_own[tags::kAttachSize] = ValueU32(data_size + 64 * uint32_t(ap_count));
      BuiltNode pc = BuildPropertyContext(n, *ap, &ap_own);
      // Subnodes made for large property values share one tree with the embedded message's entry.
      for (const SubnodeEntry& s : pc.subnodes) asubs.push_back(s);
      std::vector<Ndb::Leaf> leaves;
      for (const Bytes& b : pc.blocks) leaves.push_back({&b, 0});
      for (const Bytes& b : pc.blocks) size += b.size();
      size += data_size;
      subs.push_back(SubnodeEntry{anid, n.WriteDataTree(leaves), n.WriteSubnodeTree(asubs)});
      TableRow r = RowFrom(anid, *ap, attachment_cols_, &ap_own);
      r.values[tags::kLtpRowVer] = ValueU32(uint32_t(i + 1));
      rows.push_back(std::move(r));
    }
    BuiltNode t = BuildTableContext(n, attachment_cols_, rows);
    std::vector<Ndb::Leaf> leaves;
    for (const Bytes& b : t.blocks) leaves.push_back({&b, 0});
    for (const Bytes& b : t.blocks) size += b.size();
    subs.push_back(SubnodeEntry{kNidSubnodeAttachmentTable, n.WriteDataTree(leaves), n.WriteSubnodeTree(t.subnodes)});
  }
  // The message's own properties. Its size counts what it takes on disk:
  // every value, table and attachment above plus these properties.
  for (const auto& [tag, v] : given) size += own.count(tag) ? 0 : v.size() + 8;
  // Each stored tag counts once, as its value plus 8 bytes; given values that own replaces were
  // left out in the loop above.
  for (const auto& [tag, v] : own) size += v.size() + 8;
  // Capped at the largest signed 32-bit value, the range of the property's type. It must be set
  // before the property context below is built.
  own[tags::kMessageSize] = ValueU32(uint32_t(std::min<uint64_t>(size, 0x7FFFFFFF)));
  BuiltNode pc = BuildPropertyContext(n, given, &own);
  for (const SubnodeEntry& s : pc.subnodes) subs.push_back(s);
  std::vector<Ndb::Leaf> leaves;
  for (const Bytes& b : pc.blocks) leaves.push_back({&b, 0});
  const Bid bid_data = n.WriteDataTree(leaves);
  const Bid bid_sub = n.WriteSubnodeTree(subs);
  size_out = uint32_t(std::min<uint64_t>(size, 0x7FFFFFFF));
  if (as_subnode) {
    *as_subnode = SubnodeEntry{nid, bid_data, bid_sub};
  } else {
    // The parent is written as 0 here; the callers read the entry back and put in the folder.
    n.PutNode(NodeEntry{nid, bid_data, bid_sub, 0});
  }
  if (stored_props) {
    // What the folder's row is made from: every value stored but the bodies.
    *stored_props = std::move(own);
    // own has been moved into the result by now, so its values win over given ones with the same
    // tag.
    for (const auto& [tag, v] : given)
      if (!IsBody(tag)) stored_props->emplace(tag, v);  // emplace keeps own's value
  }
  return nid;
}

Nid PstStore::AddMessage(Nid folder, const Message& message, bool associated) {
  return Change([&] { return AddMessageNow(folder, message, associated); });
}

Nid PstStore::AddMessageNow(Nid folder, const Message& message, bool associated) {
  // An unknown folder throws here, before a node id is taken or anything is written.
  FolderState& f = State(folder);
  const Nid nid = ndb_->NewNid(associated ? kNidTypeAssocMessage : kNidTypeNormalMessage);
  uint32_t size = 0;
  if (named_dirty_) StoreNameMap();
  PropMap row_props;
  WriteMessageObject(message, nid, nullptr, size, &row_props);
  NodeEntry e;
  ndb_->FindNode(nid, e);
  // Without the parent set, ReplaceMessageNow would later refuse this message as not being in the
  // folder.
  e.nid_parent = folder;
  ndb_->PutNode(e);
  // Row in the folder's table, from the properties just stored.
  row_props[tags::kLtpRowVer] = ValueU32(row_version_++);
  const int kind = associated ? FolderState::kAssoc : FolderState::kContents;
  f.Writer(*ndb_, kind).Put(*ndb_, nid, row_props);
  f.Store(*ndb_, kind);
  // Must come before StoreFolderPc, which writes the count, and so before the hierarchy row copied
  // from those properties.
  if (!associated && !(U32Of(row_props[tags::kMessageFlags]) & 1)) ++f.unread;
  StoreFolderPc(f);
  UpdateHierarchyRow(f);
  Commit();
  return nid;
}

void PstStore::ReplaceMessage(Nid folder, Nid nid, const Message& content) {
  Change([&] { ReplaceMessageNow(folder, nid, content); });
}

void PstStore::ReplaceMessageNow(Nid folder, Nid nid, const Message& content) {
  FolderState& f = State(folder);
  NodeEntry old;
  // Covers a wrong folder as well as a missing message, and runs before anything is written.
  if (!ndb_->FindNode(nid, old) || old.nid_parent != folder) throw PstError("message is not in that folder");
  if (named_dirty_) StoreNameMap();
  // Read before the new object is written, because that replaces the node entry under the same id
  // and the old flags could no longer be found through it.
  const uint32_t old_flags = U32Of(ReadPropertyContext(*ndb_, old)[tags::kMessageFlags]);
  uint32_t size = 0;
  PropMap row_props;
  WriteMessageObject(content, nid, nullptr, size, &row_props);
  NodeEntry e;
  ndb_->FindNode(nid, e);
  e.nid_parent = folder;
  ndb_->PutNode(e);
  // Comes after the node entry points at the new content, and gets both the old and the new roots.
  ndb_->ReleaseUnreferenced({old.bid_data, old.bid_sub}, {e.bid_data, e.bid_sub});
  // The node id's type tells which table holds the row, so the caller need not say.
  const bool associated = NidTypeOf(nid) == kNidTypeAssocMessage;
  const int kind = associated ? FolderState::kAssoc : FolderState::kContents;
  TableWriter& w = f.Writer(*ndb_, kind);
  row_props[tags::kLtpRowVer] = ValueU32(row_version_++);
  // HasRow is asked before Put, which would add the row. The count moves only when the read state
  // changes; a message that was unread and stays so leaves it alone.
  if (!associated && w.HasRow(*ndb_, nid)) {
    const bool was_unread = !(old_flags & 1);
    const bool is_unread = !(U32Of(row_props[tags::kMessageFlags]) & 1);
    // The test of f.unread keeps the unsigned count from wrapping below zero.
    if (was_unread && !is_unread && f.unread) --f.unread;
    if (!was_unread && is_unread) ++f.unread;
  }
  w.Put(*ndb_, nid, row_props);
  f.Store(*ndb_, kind);
  StoreFolderPc(f);
  UpdateHierarchyRow(f);
  Commit();
}

// Returns the known id or assigns one past the highest in use, so gaps are not filled: with 0x8000
// and 0x8004 mapped, the next is 0x8005. A new name is only in memory until the map is stored.
uint16_t PstStore::NamedPropId(const NamedProp& name) {
  auto it = named_.find(name);
  if (it != named_.end()) return it->second;
  uint16_t next = 0x8000;
  for (const auto& [k, v] : named_) next = std::max<uint16_t>(next, uint16_t(v + 1));
  // The last id that can be assigned is 0xFFFE.
  if (next >= 0xFFFF) throw PstError("named property map is full");
  named_[name] = next;
  named_dirty_ = true;
  return next;
}

std::vector<std::pair<NamedProp, uint16_t>> PstStore::NamedProps() const {
  return std::vector<std::pair<NamedProp, uint16_t>>(named_.begin(), named_.end());
}

// Rebuilds the whole map from named_: the GUID, entry and string streams, plus the hash buckets
// through which a name can be looked up.
void PstStore::StoreNameMap() {
  Bytes guids, entries, strings;
  std::vector<std::array<uint8_t, 16>> guid_list;
  std::vector<Bytes> buckets(251);
  std::vector<std::pair<uint16_t, NamedProp>> by_id;
  for (const auto& [np, id] : named_) by_id.emplace_back(id, np);
  // named_ is ordered by name; sorting by id puts the entries in the order of their property
  // indexes.
  std::sort(by_id.begin(), by_id.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (const auto& [id, np] : by_id) {
    uint16_t gi;
    if (np.guid == kPsMapi) gi = 1;
    else if (np.guid == kPsPublicStrings) gi = 2;
    else {
      // A GUID is stored once, at its first use, and later names share its index. The first one
      // stored gets index 3.
      auto g = std::find(guid_list.begin(), guid_list.end(), np.guid);
      if (g == guid_list.end()) {
        guid_list.push_back(np.guid);
        guids.insert(guids.end(), np.guid.begin(), np.guid.end());
        g = guid_list.end() - 1;
      }
      gi = uint16_t(3 + (g - guid_list.begin()));
    }
    uint32_t key;
    uint32_t hash_key;
    if (np.is_string) {
      // The key is the offset of the name's length field, taken before anything is appended.
      // Padding to 4 bytes afterwards keeps each offset aligned, and the length does not include
      // it.
      key = uint32_t(strings.size());
      Bytes name = ValueUtf16(np.name);
      Put32(strings, uint32_t(name.size()));
      strings.insert(strings.end(), name.begin(), name.end());
      while (strings.size() % 4) strings.push_back(0);
      // The hash covers the UTF-16 bytes of the name alone, without its length or padding.
      hash_key = PstCrc(name.data(), name.size());
    } else {
      key = np.lid;
      hash_key = np.lid;
    }
    const uint16_t wguid = uint16_t((gi << 1) | (np.is_string ? 1 : 0));
    const uint16_t idx = uint16_t(id - 0x8000);
    Put32(entries, key);
    Put16(entries, wguid);
    Put16(entries, idx);
    // Number 0x8503 with GUID index 3 has wguid 6; 0x8503 ^ 6 is 34053, which leaves 168 modulo
    // 251, so it goes in bucket 168, stored as property 0x10A8.
    Bytes& bucket = buckets[(hash_key ^ wguid) % 251];
    // A bucket record has the layout of an entry but starts with the hash key. The two are the
    // same for numeric names; for string names the entry has the string's offset instead.
    Put32(bucket, hash_key);
    Put16(bucket, wguid);
    Put16(bucket, idx);
  }
  PropMap map;
  map[0x00010003] = ValueU32(251);
  map[0x00020102] = guids;
  map[0x00030102] = entries;
  map[0x00040102] = strings;
  // Empty buckets get no property.
  for (size_t i = 0; i < buckets.size(); ++i)
    if (!buckets[i].empty()) map[MakeTag(uint16_t(0x1000 + i), PT_BINARY)] = buckets[i];
  StoreNode(*ndb_, kNidNameToIdMap, 0, BuildPropertyContext(*ndb_, map), nullptr);
  // Cleared only after the node is stored, so a failure above leaves the map marked for the next
  // attempt.
  named_dirty_ = false;
}

// Stores the name map if a name is still unsaved, so a commit does not leave out ids already
// handed out.
void PstStore::Commit() {
  if (named_dirty_) StoreNameMap();
  ndb_->Commit();
}

}  // namespace pst
