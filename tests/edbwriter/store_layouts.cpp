// The three store layouts written from a store description, the damaged
// variants and the large benchmark stores (see store_layouts.h and the table
// notes in store_samples.h).
#include "edbwriter/store_layouts.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

#include "platform/outlook/rtf_compress.h"

namespace tw_store_samples {

using tw_edbw::Bytes;
using tw_edbw::Column;
using tw_edbw::Database;
using tw_edbw::Options;
using tw_edbw::Row;
using tw_edbw::Table;
using tw_edbw::Value;

namespace {

// ---------------------------------------------------------------- columns

// The message columns the 2007 layout's "Msg" table carries (its column map).
const char* const kMsgColumns2007[] = {
    "N67b0", "N67b3", "S82f6", "S803b", "S802f", "S802c", "S1000", "MN81d8", "S81b1", "S81b2", "S82a0", "S829f",
    "S81c2", "S81b0", "S81b5", "S81af", "S3a28", "S3a27", "S3a26", "S3a17", "S3a1c", "S80a7", "S80a6", "S808d",
    "S3a2a", "S3a29", "S3a24", "S3a09", "S3a51", "S8241", "S3a16", "S3a15", "S3a44", "S3a11", "S3a06", "S3a08",
    "S80a5", "S809e", "S8097", "S3a0a", "S3a45", "S8095", "S3a5d", "S3a5c", "S3a59", "S3a5b", "S3a5a", "S3a1b",
    "S3001", "N67b4", "S3a19", "S3a4f", "T3a42", "S3a18", "S3a2f", "S3a46", "S3a05", "S3a1f", "S3a23", "N1013",
    "S8027", "S81ba", "S81b9", "N1009", "N67b5", "S8201", "S821b", "T81cb", "T81c9", "T81ef", "T810b", "T81bd",
    "T81bc", "S801b", "S7d", "S8214", "S81fd", "T8102", "T81c3", "T81c2", "S810c", "S70", "T818f", "T800d",
    "T814e", "S80fd", "T814d", "S8122", "T8199", "T8198", "T811f", "MS80db", "S3003", "S8010", "S803a", "S802b",
    "S8204", "T60", "T61", "T812e", "T8156", "T8155", "S8120"};

// The message columns of a 2010 "Body-" table (the message column map).
const char* const kBodyColumns2010[] = {
    "N67b0", "L3705", "S3707", "S3001", "N67b3", "N65f9", "N3701", "N2c", "N1009", "N1013", "N64f0", "N67b4",
    "N8102", "L813a", "MS80db", "MN81e9", "T60", "T61", "T3a42", "T800d", "T8040", "T8041", "T8102", "T810b",
    "T814d", "T814e", "T818f", "T8198", "T8199", "T81bc", "T81bd", "T81c2", "T81c3", "T81c9", "T81cb", "T81ef",
    "S70", "S7d", "S1000", "S3003", "S3a05", "S3a06", "S3a08", "S3a09", "S3a0a", "S3a11", "S3a15", "S3a16",
    "S3a17", "S3a18", "S3a19", "S3a1b", "S3a1c", "S3a1f", "S3a23", "S3a24", "S3a26", "S3a27", "S3a28", "S3a29",
    "S3a2a", "S3a2f", "S3a44", "S3a45", "S3a46", "S3a4f", "S3a51", "S3a59", "S3a5a", "S3a5b", "S3a5c", "S3a5d",
    "S4025", "S8004", "S800b", "S800e", "S8010", "S801a", "S801b", "S801d", "S8020", "S8023", "S8027", "S802b",
    "S802c", "S802f", "S803a", "S803b", "S8049", "S8051", "S808d", "S8095", "S8097", "S809e", "S80a5", "S80a6",
    "S80a7", "S80fd", "S810c", "S8122", "S8143", "S8144", "S8145", "S8146", "S81af", "S81b0", "S81b1", "S81b2",
    "S81b3", "S81b5", "S81b9", "S81ba", "S81c2", "S81fd", "S8201", "S8214", "S821b", "S8232", "S8241", "S829f",
    "S82a0", "S82f6", "N1013", "N67b4", "N1009"};

// Columns besides the maps that the rows fill (class, subject parts, sender).
const char* const kExtraItemColumns[] = {"S1a", "S3d", "Se1d", "S42", "S4031", "Be1b", "N67b5", "S4025", "T811f"};

// A property column by its name's type letter (see store_samples.h).
Column PropertyColumn(uint32_t id, const std::string& name, bool ansi_class_columns) {
  Column c;
  c.id = id;
  c.name = name;
  const bool multi = name.size() > 1 && name[0] == 'M';
  const char type = multi ? name[1] : name[0];
  switch (type) {
    case 'S':
      c.type = tw_edbw::kLongText;
      c.codepage = 1200;
      if (ansi_class_columns && (name == "S1a" || name == "S3613")) c.codepage = 1252;
      break;
    case 'T':
    case 'Q':
      c.type = tw_edbw::kCurrency;
      break;
    case 'L':
      c.type = tw_edbw::kLong;
      break;
    case 'B':
      c.type = tw_edbw::kBoolean;
      break;
    default:  // 'N'
      c.type = (multi || name == "N1009" || name == "N1013" || name == "N3701") ? tw_edbw::kLongBinary : tw_edbw::kBinary;
      break;
  }
  return c;
}

Column RowIdColumn() { return Column{1, "RowId", tw_edbw::kLong}; }

// A table of "RowId" and the named property columns, tagged, in order.
Table PropertyTable(const std::string& name, const std::vector<std::string>& columns, bool ansi_class_columns) {
  Table t;
  t.name = name;
  t.columns.push_back(RowIdColumn());
  uint32_t id = 256;
  std::set<std::string> seen;
  for (const auto& c : columns)
    if (seen.insert(c).second) t.columns.push_back(PropertyColumn(id++, c, ansi_class_columns));
  return t;
}

// ---------------------------------------------------------------- values

Bytes IdBytes(uint64_t id) {
  Bytes b(8, '\0');
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>((id >> (56 - 8 * i)) & 0xff);
  return b;
}
Value IdValue(uint64_t id) { return tw_edbw::Bin(IdBytes(id)); }

Bytes Utf16Bytes(const std::u16string& s) { return tw_edbw::Utf16(s).data; }

std::string Utf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < s.size()) c = 0x10000 + ((c - 0xd800) << 10) + (s[++i] - 0xdc00);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xc0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xe0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
  }
  return out;
}

Bytes Ansi1252(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) b.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  return b;
}

// Values above this many bytes go into the long-value tree.
constexpr size_t kInlineLimit = 1024;

// A text value; `compress` packs inline texts the way 2010 stores do.
Value TextValue(const std::u16string& s, bool compress) {
  Value v = tw_edbw::Utf16(s);
  if (v.data.size() > kInlineLimit) return v.Long();
  if (compress && v.data.size() > 64) return v.Lzxpress();
  return v;
}
Value BytesValue(const Bytes& b, bool compress) {
  Value v = tw_edbw::Bin(b);
  if (b.size() > kInlineLimit) return v.Long();
  if (compress && b.size() > 64) return v.Lzxpress();
  return v;
}

std::u16string JoinNames(const std::vector<Person>& people) {
  std::u16string out;
  for (const auto& p : people) {
    if (!out.empty()) out += u"; ";
    out += p.name;
  }
  return out;
}

Bytes CompressedRtf(const std::string& rtf) {
  const auto c = CompressRtf(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size());
  return Bytes(c.begin(), c.end());
}

// The item's message-record values by column name, for the 2007 "Msg" and
// the 2010 "Body-" rows; each table takes those it has.
std::map<std::string, Value> MessageValues(StoreLayout layout, const Item& item, bool compress) {
  std::map<std::string, Value> v;
  v["N67b0"] = IdValue(item.key);
  v["S1a"] = tw_edbw::Utf16(item.message_class);
  if (!item.subject_prefix.empty()) v["S3d"] = tw_edbw::Utf16(item.subject_prefix);
  if (!item.subject.empty()) v["Se1d"] = TextValue(item.subject, compress);
  if (!item.FullSubject().empty()) v["S70"] = TextValue(item.FullSubject(), compress);
  if (!item.sender.name.empty()) v["S42"] = tw_edbw::Utf16(item.sender.name);
  if (!item.sender.address.empty()) {
    v["S4031"] = tw_edbw::Utf16(item.sender.address);
    v["S4025"] = tw_edbw::Utf16(item.sender.address);
    v["N67b5"] = tw_edbw::Bin(Utf16Bytes(JoinPeople({item.sender})));
  }
  v["Be1b"] = tw_edbw::Bool(item.HasAttachments());
  // Transport headers: always a long value in the 2007 layout (only then
  // does the listing parse them), inline in the 2010 layout.
  v["S7d"] = layout == StoreLayout::k2007 ? tw_edbw::Utf16(item.transport_headers).Long()
                                          : tw_edbw::Utf16(item.transport_headers);
  if (!item.to.empty()) v["N67b4"] = tw_edbw::Bin(Utf16Bytes(JoinPeople(item.to)));
  if (!item.body.text.empty()) v["S1000"] = TextValue(item.body.text, compress);
  if (!item.body.html.empty()) v["N1013"] = BytesValue(item.body.html, compress);
  if (!item.body.rtf.empty()) v["N1009"] = BytesValue(CompressedRtf(item.body.rtf), false);
  if (!item.members.empty()) {
    std::vector<Value> entries;
    for (const auto& m : item.members) entries.push_back(tw_edbw::Bin(OneOffEntryId(m)));
    v[layout == StoreLayout::k2007 ? "MN81d8" : "MN81e9"] = tw_edbw::Multi(entries);
  }
  for (const auto& p : item.properties) {
    switch (p.type) {
      case Property::Type::kText: v[p.column] = TextValue(p.text, compress); break;
      case Property::Type::kTime: v[p.column] = tw_edbw::FileTime(p.time); break;
      case Property::Type::kLong: v[p.column] = tw_edbw::I32(p.number); break;
      case Property::Type::kMultiText: {
        std::vector<Value> texts;
        for (const auto& t : p.texts) texts.push_back(tw_edbw::Utf16(t));
        v[p.column] = tw_edbw::Multi(texts);
        break;
      }
    }
  }
  return v;
}

// The cells of `values` whose column the table has.
Row RowFor(const Table& t, int32_t row_id, const std::map<std::string, Value>& values) {
  Row row;
  row.push_back({"RowId", tw_edbw::I32(row_id)});
  for (const auto& c : t.columns) {
    auto it = values.find(c.name);
    if (it != values.end()) row.push_back({c.name, it->second});
  }
  return row;
}

std::vector<std::string> PropertyNamesUsed(const Store& store) {
  std::vector<std::string> names;
  for (const auto& mb : store.mailboxes)
    for (const Folder* f : AllFolders(mb))
      for (const auto& i : f->items)
        for (const auto& p : i.properties) names.push_back(p.column);
  return names;
}

std::vector<std::string> MessageColumns(StoreLayout layout, const Store& store) {
  std::vector<std::string> cols;
  if (layout == StoreLayout::k2007) cols.assign(std::begin(kMsgColumns2007), std::end(kMsgColumns2007));
  else cols.assign(std::begin(kBodyColumns2010), std::end(kBodyColumns2010));
  for (const char* c : kExtraItemColumns) cols.push_back(c);
  for (const auto& c : PropertyNamesUsed(store)) cols.push_back(c);
  return cols;
}

}  // namespace

std::string FolderTableName2007(uint64_t id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(id));
  std::string digits = std::string(buf).substr(1, 14);
  size_t start = digits.find_first_not_of('0');
  if (start == std::string::npos) start = 0;
  return "1-" + digits.substr(start);
}

namespace {

// ---------------------------------------------------------------- 2007

const std::vector<std::string> kFolderRowColumns2007 = {"N67b0", "S42", "S4031", "N67bd", "N67b9", "N67ba", "N67be", "S1a",
                                                       "S1000", "Se1d", "S3d", "Be1b", "Le23", "T39", "Te06", "T3007"};

struct Writer2007 {
  const Store& store;
  Database db;
  std::map<uint64_t, int32_t> records;  // item key -> its record
  Table* mailbox = nullptr;
  Table* folders = nullptr;
  Table* msg = nullptr;
  Table* attachments = nullptr;
  int32_t folder_rows = 0, msg_rows = 0, att_rows = 0;

  explicit Writer2007(const Store& s) : store(s), db(Options::Page(s.page_size).Format(0x620, s.format_revision)) {}

  void FolderRow(uint64_t id, uint64_t parent, uint64_t mailbox_number, const std::u16string& name,
                 const std::u16string& cls, const std::u16string& path) {
    Row r = {{"RowId", tw_edbw::I32(folder_rows++)}, {"Q6748", IdValue(id)}, {"Q6749", IdValue(parent)},
             {"Q6764", IdValue(mailbox_number)}, {"S6707", tw_edbw::Utf16(path)}};
    if (!name.empty()) r.push_back({"S3001", tw_edbw::Utf16(name)});
    if (!cls.empty()) r.push_back({"S3613", tw_edbw::Bin(Ansi1252(cls))});
    folders->AddRow(r);
  }

  void WriteFolder(const Folder& f, uint64_t parent, uint64_t mailbox_number, const std::u16string& parent_path) {
    const std::u16string path = parent_path + u"/" + f.name;
    FolderRow(f.id, parent, mailbox_number, f.name, f.container_class, path);
    if (!f.items.empty()) {
      Table& t = *db.tables.insert(db.tables.end(), PropertyTable(FolderTableName2007(f.id), kFolderRowColumns2007, true));
      int32_t position = 0;
      for (const auto& item : f.items) WriteItem(t, item, position++);
    }
    for (const auto& c : f.children) WriteFolder(c, f.id, mailbox_number, path);
  }

  void WriteItem(Table& folder_table, const Item& item, int32_t position) {
    auto values = MessageValues(StoreLayout::k2007, item, false);
    values["S1a"] = tw_edbw::Bin(Ansi1252(item.message_class));
    Bytes keys;
    for (const auto& a : item.attachments) keys += IdBytes(a.id);
    if (!keys.empty()) values["N67b3"] = tw_edbw::Bin(keys);
    records[item.key] = msg_rows;
    msg->AddRow(RowFor(*msg, msg_rows++, values));
    for (const auto& a : item.attachments) {
      Row r = {{"RowId", tw_edbw::I32(att_rows++)}, {"Q3f88", IdValue(a.id)}};
      if (!a.name.empty()) {
        r.push_back({"S3001", tw_edbw::Utf16(a.name)});
        r.push_back({"S3704", tw_edbw::Utf16(a.name.substr(0, 12))});
      }
      if (!a.bytes.empty()) r.push_back({"N3701", BytesValue(a.bytes, false)});
      attachments->AddRow(r);
    }
    // The per-folder row: the listing's summary columns.
    std::map<std::string, Value> row;
    row["N67b0"] = IdValue(item.key);
    if (!item.sender.name.empty()) row["S42"] = tw_edbw::Utf16(item.sender.name);
    if (!item.sender.address.empty()) {
      row["S4031"] = tw_edbw::Utf16(item.sender.address);
      row["N67bd"] = tw_edbw::Bin(Utf16Bytes(JoinPeople({item.sender})));
    }
    row["S1a"] = tw_edbw::Bin(Ansi1252(item.message_class));
    if (!item.body.folder_cache_text.empty()) row["S1000"] = tw_edbw::Utf16(item.body.folder_cache_text);
    if (!item.subject.empty()) row["Se1d"] = TextValue(item.subject, false);
    if (!item.subject_prefix.empty()) row["S3d"] = tw_edbw::Utf16(item.subject_prefix);
    row["Be1b"] = tw_edbw::Bool(item.HasAttachments());
    row["Le23"] = tw_edbw::I32(position);
    row["T39"] = tw_edbw::FileTime(item.date);
    row["Te06"] = tw_edbw::FileTime(item.date);
    row["T3007"] = tw_edbw::FileTime(item.date);
    folder_table.AddRow(RowFor(folder_table, position, row));
  }

  Database Build() {
    if (!store.is_public) {
      mailbox = &db.AddTable("Mailbox", {RowIdColumn(), {2, "Q6764", tw_edbw::kCurrency},
                                         {256, "S3001", tw_edbw::kLongText, 1200}, {257, "S6773", tw_edbw::kLongText, 1200}});
      int32_t n = 0;
      for (const auto& mb : store.mailboxes)
        mailbox->AddRow({{"RowId", tw_edbw::I32(n++)}, {"Q6764", IdValue(mb.number)},
                         {"S3001", tw_edbw::Utf16(mb.display_name)}, {"S6773", tw_edbw::Utf16(mb.owner)}});
    }
    folders = &db.AddTable("Folders", {RowIdColumn(), {2, "Q6748", tw_edbw::kCurrency}, {3, "Q6749", tw_edbw::kCurrency},
                                       {4, "Q6764", tw_edbw::kCurrency}, {256, "S3001", tw_edbw::kLongText, 1200},
                                       {257, "S3613", tw_edbw::kText, 1252}, {258, "S6707", tw_edbw::kLongText, 1200}});
    msg = &*db.tables.insert(db.tables.end(), PropertyTable("Msg", MessageColumns(StoreLayout::k2007, store), true));
    // The attachment table is found by its catalog callback, not its name.
    attachments = &db.AddTable("Attachment", {RowIdColumn(), {2, "Q3f88", tw_edbw::kCurrency},
                                              {256, "S3001", tw_edbw::kLongText, 1200},
                                              {257, "S3704", tw_edbw::kLongText, 1200}, {258, "N3701", tw_edbw::kLongBinary}});
    attachments->callback = "JCB.DLL!EcJcbAttachCallback";
    uint64_t system_id = 0x0100000000000101ull;
    for (const auto& mb : store.mailboxes) {
      const uint64_t number = store.is_public ? 1 : mb.number;
      // The store's own folders that the tree never shows: the root ("/"),
      // the non-IPM subtree and a search folder under "Finder".
      const uint64_t root = system_id++;
      FolderRow(root, 0, number, u"", u"", u"/");
      const uint64_t non_ipm = system_id++;
      FolderRow(non_ipm, root, number, u"NON_IPM_SUBTREE", u"", u"/NON_IPM_SUBTREE");
      const uint64_t finder = system_id++;
      FolderRow(finder, non_ipm, number, u"Finder", u"", u"/NON_IPM_SUBTREE/Finder");
      FolderRow(system_id++, finder, number, u"Reminders", u"Outlook.Reminder", u"/NON_IPM_SUBTREE/Finder/Reminders");
      for (const auto& f : mb.folders) WriteFolder(f, root, number, u"");
    }
    return std::move(db);
  }
};

// ---------------------------------------------------------------- 2010

const std::vector<std::string> kHeaderColumns2010 = {"Q6748", "N67b0", "Se1d", "S3d", "S70", "S1a",
                                                    "Be1b",  "Te06",  "T3007", "T39", "S42"};

struct Writer2010 {
  const Store& store;
  Database db;
  std::map<uint64_t, int32_t> records;  // item key -> its record
  std::vector<std::string> body_columns;

  explicit Writer2010(const Store& s)
      : store(s), db(Options::Page(s.page_size).Format(0x620, s.format_revision)),
        body_columns(MessageColumns(StoreLayout::k2010, s)) {}

  static Table FolderTable(const std::string& name) {
    Table t;
    t.name = name;
    t.columns = {RowIdColumn(), {2, "Q6748", tw_edbw::kCurrency}, {3, "Q6749", tw_edbw::kCurrency},
                 {4, "Q6764", tw_edbw::kCurrency}, {256, "S3001", tw_edbw::kLongText, 1200},
                 {257, "S3613", tw_edbw::kLongText, 1200}};
    return t;
  }

  static Row FolderCells(int32_t row_id, uint64_t id, uint64_t parent, uint64_t number, const std::u16string& name,
                         const std::u16string& cls) {
    Row r = {{"RowId", tw_edbw::I32(row_id)}, {"Q6748", IdValue(id)}, {"Q6749", IdValue(parent)},
             {"Q6764", IdValue(number)}};
    if (!name.empty()) r.push_back({"S3001", tw_edbw::Utf16(name)});
    if (!cls.empty()) r.push_back({"S3613", tw_edbw::Utf16(cls)});
    return r;
  }
  static void FolderRow(Table& t, uint64_t id, uint64_t parent, uint64_t number, const std::u16string& name,
                        const std::u16string& cls) {
    t.AddRow(FolderCells(static_cast<int32_t>(t.rows.size()), id, parent, number, name, cls));
  }

  static void HeaderRow(Table& t, uint64_t folder_id, const Item& item) {
    std::map<std::string, Value> v;
    v["Q6748"] = IdValue(folder_id);
    v["N67b0"] = IdValue(item.key);
    if (!item.subject.empty()) v["Se1d"] = tw_edbw::Utf16(item.subject);
    if (!item.subject_prefix.empty()) v["S3d"] = tw_edbw::Utf16(item.subject_prefix);
    if (!item.FullSubject().empty()) v["S70"] = tw_edbw::Utf16(item.FullSubject());
    v["S1a"] = tw_edbw::Utf16(item.message_class);
    v["Be1b"] = tw_edbw::Bool(item.HasAttachments());
    v["Te06"] = tw_edbw::FileTime(item.date);
    v["T3007"] = tw_edbw::FileTime(item.date);
    v["T39"] = tw_edbw::FileTime(item.date);
    if (!item.sender.name.empty()) v["S42"] = tw_edbw::Utf16(item.sender.name);
    t.AddRow(RowFor(t, static_cast<int32_t>(t.rows.size()), v));
  }

  void BodyRows(Table& t, const Item& item) {
    auto v = MessageValues(StoreLayout::k2010, item, true);
    v["L3705"] = tw_edbw::I32(0);
    v["N65f9"] = IdValue(item.key);
    Bytes keys = IdBytes(item.key);
    for (const auto& a : item.attachments) keys += IdBytes(a.id);
    v["N67b3"] = tw_edbw::Bin(keys);
    records[item.key] = static_cast<int32_t>(t.rows.size());
    t.AddRow(RowFor(t, static_cast<int32_t>(t.rows.size()), v));
    for (const auto& a : item.attachments) {
      std::map<std::string, Value> r;
      r["L3705"] = tw_edbw::I32(1);
      r["N65f9"] = IdValue(a.id);
      if (!a.name.empty()) {
        r["S3001"] = tw_edbw::Utf16(a.name);
        r["S3707"] = tw_edbw::Utf16(a.name);
      }
      if (!a.bytes.empty()) r["N3701"] = BytesValue(a.bytes, false);
      t.AddRow(RowFor(t, static_cast<int32_t>(t.rows.size()), r));
    }
  }

  void PrivateFolder(Table& folders, Table& headers, Table& bodies, const Folder& f, uint64_t parent, uint64_t number) {
    FolderRow(folders, f.id, parent, number, f.name, f.container_class);
    for (const auto& item : f.items) {
      HeaderRow(headers, f.id, item);
      BodyRows(bodies, item);
    }
    for (const auto& c : f.children) PrivateFolder(folders, headers, bodies, c, f.id, number);
  }

  void PublicFolder(Table& folders, const Folder& f, uint64_t parent) {
    FolderRow(folders, f.id, parent, 1, f.name, f.container_class);
    if (!f.items.empty()) {
      const std::string id = SplitIdText(f.id);
      Table& headers = *db.tables.insert(db.tables.end(), PropertyTable("MsgHeader-" + id, kHeaderColumns2010, false));
      Table& bodies = *db.tables.insert(db.tables.end(), PropertyTable("Body-" + id, body_columns, false));
      for (const auto& item : f.items) {
        HeaderRow(headers, f.id, item);
        BodyRows(bodies, item);
      }
    }
    for (const auto& c : f.children) PublicFolder(folders, c, f.id);
  }

  Database Build() {
    if (store.is_public) {
      Table& folders = *db.tables.insert(db.tables.end(), FolderTable("Folders"));
      for (const auto& mb : store.mailboxes)
        for (const auto& f : mb.folders) PublicFolder(folders, f, 0);
      return std::move(db);
    }
    auto& mailbox = db.AddTable("Mailbox", {RowIdColumn(), {2, "Q6764", tw_edbw::kCurrency},
                                            {256, "S3001", tw_edbw::kLongText, 1200},
                                            {257, "S6773", tw_edbw::kLongText, 1200}});
    int32_t n = 0;
    for (const auto& mb : store.mailboxes)
      mailbox.AddRow({{"RowId", tw_edbw::I32(n++)}, {"Q6764", IdValue(mb.number)},
                      {"S3001", tw_edbw::Utf16(mb.display_name)}, {"S6773", tw_edbw::Utf16(mb.owner)}});
    uint64_t system_id = 0x0100000000000101ull;
    for (const auto& mb : store.mailboxes) {
      const std::string suffix = std::to_string(mb.number);
      Table& folders = *db.tables.insert(db.tables.end(), FolderTable("Folders-" + suffix));
      Table& headers = *db.tables.insert(db.tables.end(), PropertyTable("MsgHeader-" + suffix, kHeaderColumns2010, false));
      Table& bodies = *db.tables.insert(db.tables.end(), PropertyTable("Body-" + suffix, body_columns, false));
      // The mailbox root (no name: never shown) and a search folder under it.
      const uint64_t root = system_id++;
      FolderRow(folders, root, 0, mb.number, u"", u"");
      FolderRow(folders, system_id++, root, mb.number, u"Finder", u"");
      FolderRow(folders, system_id++, root, mb.number, u"Restriction", u"");
      // Top-level folders name the mailbox number as their parent.
      for (const auto& f : mb.folders) PrivateFolder(folders, headers, bodies, f, mb.number, mb.number);
    }
    return std::move(db);
  }
};

// ---------------------------------------------------------------- 2013

struct Writer2013 {
  const Store& store;
  Database db;
  std::map<uint64_t, int32_t> records;  // item key -> its record

  explicit Writer2013(const Store& s) : store(s), db(Options::Page(s.page_size).Format(0x620, s.format_revision)) {}

  static Table FolderTable(const std::string& name) {
    Table t;
    t.name = name;
    t.columns = {RowIdColumn(), {128, "FolderId", tw_edbw::kBinary}, {129, "ParentFolderId", tw_edbw::kBinary},
                 {256, "DisplayName", tw_edbw::kLongText, 1200}, {257, "ContainerClass", tw_edbw::kLongText, 1200}};
    return t;
  }

  static Table MessageTable(const std::string& name, bool recipient_list_first) {
    Table t;
    t.name = name;
    t.columns = {RowIdColumn(),
                 {2, "MessageDocumentId", tw_edbw::kLong},
                 {3, "HasAttachments", tw_edbw::kBoolean},
                 {4, "DateReceived", tw_edbw::kDateTime},
                 {5, "DateSent", tw_edbw::kDateTime},
                 {128, "FolderId", tw_edbw::kBinary},
                 {256, "MessageClass", tw_edbw::kLongText, 1200},
                 {257, "SubobjectsBlob", tw_edbw::kLongBinary},
                 {258, "DisplayTo", tw_edbw::kLongText, 1200}};
    Column recipients{recipient_list_first ? 259u : 260u, "RecipientList", tw_edbw::kLongText, 1200};
    Column native{recipient_list_first ? 260u : 259u, "NativeBody", tw_edbw::kLongBinary};
    if (recipient_list_first) {
      t.columns.push_back(recipients);
      t.columns.push_back(native);
    } else {
      t.columns.push_back(native);
      t.columns.push_back(recipients);
    }
    return t;
  }

  void WriteFolder(Table& folders, Table& messages, const Folder& f, const std::string& parent, uint64_t number) {
    const std::string id = FolderIdBytes2013(number, f.id);
    Row r = {{"RowId", tw_edbw::I32(static_cast<int32_t>(folders.rows.size()))}, {"FolderId", tw_edbw::Bin(id)},
             {"ParentFolderId", tw_edbw::Bin(parent)}};
    if (!f.name.empty()) r.push_back({"DisplayName", tw_edbw::Utf16(f.name)});
    if (!f.container_class.empty()) r.push_back({"ContainerClass", tw_edbw::Utf16(f.container_class)});
    folders.AddRow(r);
    for (const auto& item : f.items) {
      records[item.key] = static_cast<int32_t>(messages.rows.size());
      Row m = {{"RowId", tw_edbw::I32(static_cast<int32_t>(messages.rows.size()))},
               {"MessageDocumentId", tw_edbw::I32(static_cast<int32_t>(item.key & 0x7fffffff))},
               {"HasAttachments", tw_edbw::Bool(item.HasAttachments())},
               {"DateReceived", tw_edbw::FileTime(item.date)},
               {"DateSent", tw_edbw::FileTime(item.date)},
               {"FolderId", tw_edbw::Bin(id)},
               {"MessageClass", tw_edbw::Utf16(item.message_class)}};
      if (!item.to.empty()) m.push_back({"DisplayTo", tw_edbw::Utf16(JoinNames(item.to))});
      if (!item.sender.address.empty()) m.push_back({"RecipientList", TextValue(JoinPeople({item.sender}), false)});
      if (!item.body.text.empty()) m.push_back({"NativeBody", BytesValue(Utf8(item.body.text), false)});
      messages.AddRow(m);
    }
    for (const auto& c : f.children) WriteFolder(folders, messages, c, id, number);
  }

  Database Build() {
    if (!store.is_public) {
      auto& mailbox = db.AddTable("Mailbox", {RowIdColumn(), {2, "MailboxNumber", tw_edbw::kLong},
                                              {256, "DisplayName", tw_edbw::kLongText, 1200},
                                              {257, "MailboxOwnerDisplayName", tw_edbw::kLongText, 1200}});
      int32_t n = 0;
      for (const auto& mb : store.mailboxes)
        mailbox.AddRow({{"RowId", tw_edbw::I32(n++)}, {"MailboxNumber", tw_edbw::I32(static_cast<int32_t>(mb.number))},
                        {"DisplayName", tw_edbw::Utf16(mb.display_name)},
                        {"MailboxOwnerDisplayName", tw_edbw::Utf16(mb.owner)}});
    }
    bool first = true;
    for (const auto& mb : store.mailboxes) {
      const std::string suffix = store.is_public ? "public_folder" : std::to_string(mb.number);
      Table& folders = *db.tables.insert(db.tables.end(), FolderTable("Folder_" + suffix));
      Table& messages = *db.tables.insert(db.tables.end(), MessageTable("Message_" + suffix, first));
      first = false;
      // Record 0: the unnamed root, its parent 26 zero bytes.
      const uint64_t root = 0x0100000000000101ull + mb.number;
      const std::string root_id = FolderIdBytes2013(mb.number, root);
      folders.AddRow({{"RowId", tw_edbw::I32(0)}, {"FolderId", tw_edbw::Bin(root_id)},
                      {"ParentFolderId", tw_edbw::Bin(FolderIdBytes2013(mb.number, 0))}});
      for (const auto& f : mb.folders) WriteFolder(folders, messages, f, root_id, mb.number);
    }
    return std::move(db);
  }
};

void SetRecords(Store& store, const std::map<uint64_t, int32_t>& records) {
  std::function<void(Folder&)> walk = [&](Folder& f) {
    for (auto& i : f.items) {
      auto it = records.find(i.key);
      i.record = it == records.end() ? -1 : it->second;
    }
    for (auto& c : f.children) walk(c);
  };
  for (auto& mb : store.mailboxes)
    for (auto& f : mb.folders) walk(f);
}

// The database of a store; sets each item's record number in `store`.
template <typename Writer>
Database Build(Store& store) {
  Writer w(store);
  Database db = w.Build();
  SetRecords(store, w.records);
  return db;
}

Database LayoutDatabase(Store& store) {
  switch (store.layout) {
    case StoreLayout::k2007: return Build<Writer2007>(store);
    case StoreLayout::k2010: return Build<Writer2010>(store);
    case StoreLayout::k2013: return Build<Writer2013>(store);
  }
  throw std::invalid_argument("unknown layout");
}

// ---------------------------------------------------------------- samples

struct Basic {
  const char* name;
  StoreLayout layout;
  bool is_public;
};
const Basic kBasics[] = {
    {"store-2007-private", StoreLayout::k2007, false}, {"store-2007-public", StoreLayout::k2007, true},
    {"store-2010-private", StoreLayout::k2010, false}, {"store-2010-public", StoreLayout::k2010, true},
    {"store-2013-private", StoreLayout::k2013, false}, {"store-2013-public", StoreLayout::k2013, true},
};

const Basic* FindBasic(const std::string& name) {
  for (const auto& b : kBasics)
    if (name == b.name) return &b;
  return nullptr;
}

Table* MustFind(Database& db, const std::string& name) {
  Table* t = db.FindTable(name);
  if (!t) throw std::logic_error("sample has no table " + name);
  return t;
}

Item* FindItem(Store& s, const std::u16string& folder, const std::u16string& subject) {
  for (auto& mb : s.mailboxes) {
    std::function<Item*(Folder&)> walk = [&](Folder& f) -> Item* {
      if (f.name == folder)
        for (auto& i : f.items)
          if (i.subject == subject) return &i;
      for (auto& c : f.children)
        if (Item* i = walk(c)) return i;
      return nullptr;
    };
    for (auto& f : mb.folders)
      if (Item* i = walk(f)) return i;
  }
  return nullptr;
}

// Removes the rows of table `t` whose cell `column` holds `bytes`.
size_t RemoveRows(Table& t, const std::string& column, const Bytes& bytes) {
  const size_t before = t.rows.size();
  t.rows.erase(std::remove_if(t.rows.begin(), t.rows.end(),
                              [&](const Row& r) {
                                for (const auto& c : r)
                                  if (c.column.name == column && c.value.data == bytes) return true;
                                return false;
                              }),
               t.rows.end());
  return before - t.rows.size();
}

// A damaged variant: the store it describes (as the store should show it)
// and the database written for it.
struct Variant {
  Store store;
  Database db;
};

Variant Plain(const std::string& sample, StoreLayout layout, bool is_public = false) {
  Variant v;
  v.store = BasicStore(sample, layout, is_public);
  v.db = LayoutDatabase(v.store);
  return v;
}

void AddFolderRow2010(Database& db, const std::string& table, uint64_t id, uint64_t parent, uint64_t number,
                      const std::u16string& name) {
  Table* t = MustFind(db, table);
  Row r = {{"RowId", tw_edbw::I32(static_cast<int32_t>(t->rows.size()))}, {"Q6748", IdValue(id)},
           {"Q6749", IdValue(parent)}, {"Q6764", IdValue(number)}, {"S3001", tw_edbw::Utf16(name)},
           {"S3613", tw_edbw::Utf16(u"IPF.Note")}};
  t->AddRow(r);
}

// The items of mailbox `number` have no body row to read.
void DescribeWithoutBodies(Store& store, uint64_t number) {
  for (auto& mb : store.mailboxes)
    if (mb.number == number)
      for (const Folder* f : AllFolders(mb))
        for (auto& i : const_cast<Folder*>(f)->items) i.record = -1;
}

// A chain of folders "Level <depth>" from depth `from` down to depth `to`.
Folder LevelChain(int from, int to, uint64_t& next_id) {
  Folder f;
  f.name = u"Level ";
  for (char c : std::to_string(from)) f.name.push_back(static_cast<char16_t>(c));
  f.container_class = u"IPF.Note";
  f.depth = from;
  f.id = next_id += 0x13;
  if (from < to) f.children.push_back(LevelChain(from + 1, to, next_id));
  return f;
}

Variant MakeVariant(const std::string& name) {
  if (const Basic* b = FindBasic(name)) {
    Variant v = Plain(name, b->layout, b->is_public);
    // The 2013 layout's public folder tables exist but are never shown.
    if (b->layout == StoreLayout::k2013 && b->is_public) {
      v.store.mailboxes.front().folders.clear();
      v.store.note = "the public tree lies in Folder_public_folder and Message_public_folder; the scan shows none of it";
    }
    return v;
  }
  const uint64_t kMailbox1 = 101;  // the first mailbox's number in the 2010 samples
  if (name == "store-2010-folder-loop") {
    Variant v = Plain(name, StoreLayout::k2010);
    AddFolderRow2010(v.db, "Folders-101", 0x0100000000077a01ull, 0x0100000000077b02ull, kMailbox1, u"Loop A");
    AddFolderRow2010(v.db, "Folders-101", 0x0100000000077b02ull, 0x0100000000077a01ull, kMailbox1, u"Loop B");
    v.store.note = "Folders-101 also holds \"Loop A\" (parent \"Loop B\") and \"Loop B\" (parent \"Loop A\"); neither is shown";
    return v;
  }
  if (name == "store-2010-duplicate-folder-id") {
    Variant v = Plain(name, StoreLayout::k2010);
    Folder* inbox = const_cast<Folder*>(FindFolder(v.store.mailboxes[0], u"Inbox"));
    const uint64_t twin = 0x0100000000077c03ull;
    AddFolderRow2010(v.db, "Folders-101", twin, inbox->id, kMailbox1, u"Twin X");
    AddFolderRow2010(v.db, "Folders-101", twin, twin, kMailbox1, u"Twin Y");
    Folder x;
    x.name = u"Twin X";
    x.container_class = u"IPF.Note";
    x.depth = 3;
    x.id = twin;
    Folder y = x;
    y.name = u"Twin Y";
    y.depth = 4;
    x.children.push_back(y);
    inbox->children.push_back(x);
    v.store.note = "\"Twin X\" (parent Inbox) and \"Twin Y\" (parent itself) share one id: a walk that enters each "
                   "record once shows Inbox > Twin X > Twin Y; a walk by id alone never ends";
    return v;
  }
  if (name == "store-2010-orphan-folder") {
    Variant v = Plain(name, StoreLayout::k2010);
    AddFolderRow2010(v.db, "Folders-101", 0x0100000000077d04ull, 0x0100000000abcdefull, kMailbox1, u"Orphan");
    v.store.note = "Folders-101 also holds \"Orphan\", whose parent does not exist; it is not shown";
    return v;
  }
  if (name == "store-2010-missing-body") {
    Variant v = Plain(name, StoreLayout::k2010);
    Item* item = FindItem(v.store, u"Inbox", u"RTF memo");
    Table* body = MustFind(v.db, "Body-101");
    if (RemoveRows(*body, "N65f9", IdBytes(item->key)) != 1) throw std::logic_error("no body row to remove");
    for (auto& r : body->rows) r.front().value = tw_edbw::I32(static_cast<int32_t>(&r - body->rows.data()));
    // The rows after it moved up by one.
    for (auto& mb : v.store.mailboxes)
      for (const Folder* f : AllFolders(mb))
        for (auto& i : const_cast<Folder*>(f)->items)
          if (mb.number == 101 && i.record > item->record) --i.record;
    item->record = -1;
    v.store.note = "the Body-101 row of \"RTF memo\" (mailbox 1, Inbox) is missing; the item is still listed";
    return v;
  }
  if (name == "store-2010-missing-folder") {
    Variant v = Plain(name, StoreLayout::k2010);
    Table* headers = MustFind(v.db, "MsgHeader-101");
    for (int k = 0; k < 3; ++k) {
      std::u16string subject = u"Stray message ";
      subject.push_back(static_cast<char16_t>(u'1' + k));
      headers->AddRow({{"RowId", tw_edbw::I32(static_cast<int32_t>(headers->rows.size()))},
                       {"Q6748", IdValue(0x0100000000fedcbaull)},
                       {"N67b0", IdValue(0x4200000000000001ull + k)},
                       {"Se1d", tw_edbw::Utf16(subject)},
                       {"S1a", tw_edbw::Utf16(u"IPM.Note")},
                       {"S42", tw_edbw::Utf16(u"Nobody")}});
    }
    v.store.note = "MsgHeader-101 also holds three \"Stray message\" rows of a folder that does not exist; none is listed";
    return v;
  }
  if (name == "store-2010-no-body-table") {
    Variant v = Plain(name, StoreLayout::k2010);
    auto& tables = v.db.tables;
    tables.erase(std::remove_if(tables.begin(), tables.end(), [](const Table& t) { return t.name == "Body-102"; }),
                 tables.end());
    DescribeWithoutBodies(v.store, 102);
    v.store.note = "mailbox 2 (102) has no Body-102 table: its items are listed, without bodies or attachments";
    return v;
  }
  if (name == "store-2010-same-name-mailboxes") {
    Variant v;
    v.store = BasicStore(name, StoreLayout::k2010, false);
    v.store.mailboxes[1].display_name = v.store.mailboxes[0].display_name;
    v.db = LayoutDatabase(v.store);
    v.store.note = "the two mailboxes (101 and 102) share one display name; each keeps its own tables and items";
    return v;
  }
  if (name == "store-2010-damaged-catalog-entry") {
    Variant v = Plain(name, StoreLayout::k2010);
    v.db.damages.push_back(tw_edbw::Damage{tw_edbw::DamageKind::kCatalogTableEntry, "Body-101"});
    DescribeWithoutBodies(v.store, kMailbox1);
    v.store.note = "the catalog record of Body-101 cannot be read; the tables after it (mailbox 2's) are intact: "
                   "every folder is shown, mailbox 1's items without bodies or attachments";
    return v;
  }
  if (name == "store-2010-empty-mailboxes") {
    Variant v = Plain(name, StoreLayout::k2010);
    MustFind(v.db, "Mailbox")->rows.clear();
    v.store.mailboxes.clear();
    v.store.note = "the Mailbox table has no rows (the folder tables are there): a private store without mailboxes";
    return v;
  }
  if (name == "store-2010-no-headers") {
    Variant v = Plain(name, StoreLayout::k2010);
    v.db.damages.push_back(tw_edbw::Damage{tw_edbw::DamageKind::kBothHeaderChecksums, ""});
    v.store.note = "store-2010-private with bad checksums in both file headers";
    return v;
  }
  if (name == "store-2007-x-and-x-y") {
    Variant v;
    v.store = BasicStore(name, StoreLayout::k2007, false);
    Folder& top = v.store.mailboxes[0].folders[0];
    uint64_t id = 0x0100000000066000ull;
    auto make = [&](const std::u16string& n, int depth) {
      Folder f;
      f.name = n;
      f.container_class = u"IPF.Note";
      f.depth = depth;
      f.id = id += 0x13;
      return f;
    };
    Folder x = make(u"X", 2);
    Folder z = make(u"Z", 3);
    z.items.push_back(top.children[0].items[0]);  // a copy of the first Inbox mail, with a key of its own
    z.items.back().key = 0x4300000000000001ull;
    z.items.back().attachments.clear();
    z.items.back().subject = u"Mail in Z";
    z.items.back().transport_headers = MakeTransportHeaders(z.items.back());
    x.children.push_back(z);
    top.children.push_back(x);
    top.children.push_back(make(u"X-Y", 2));
    v.db = LayoutDatabase(v.store);
    v.store.note = "sibling folders \"X\" and \"X-Y\" under Top of Information Store, \"Z\" a subfolder of \"X\" (as "
                   "stored); sorted path keys run X, X-Y, X/Z";
    return v;
  }
  if (name == "store-2010-sibling-names" || name == "store-2007-sibling-names") {
    const bool layout_2007 = name == "store-2007-sibling-names";
    Variant v;
    v.store = BasicStore(name, layout_2007 ? StoreLayout::k2007 : StoreLayout::k2010, false);
    Mailbox& mb = v.store.mailboxes[0];
    Folder& top = mb.folders[0];
    const Item mail = top.children[0].items[0];
    const Item appointment = FindFolder(mb, u"Calendar")->items[0];
    uint64_t id = 0x0100000000088000ull;
    uint64_t key = 0x4400000000000001ull;
    // Names that clean to one text on disk and in a PST, compared without
    // case; "A_B" is a calendar, so a merge would also lose its kind.
    // The 2007 layout keeps folder paths with "/" between the levels: no
    // name of its own can hold one.
    std::vector<std::u16string> names = {u".", u"..", u"a/b", u"a_b", u"A_B"};
    if (layout_2007) names.erase(names.begin() + 2);
    for (const std::u16string& folder_name : names) {
      const bool calendar = folder_name == u"A_B";
      Folder f;
      f.name = folder_name;
      f.container_class = calendar ? u"IPF.Appointment" : u"IPF.Note";
      f.depth = 2;
      f.id = id += 0x13;
      Item item = calendar ? appointment : mail;
      item.key = key++;
      item.attachments.clear();
      item.subject = u"Item in " + f.name;
      for (Property& property : item.properties)
        if (property.column == "S70") property.text = item.subject;
      item.transport_headers = MakeTransportHeaders(item);
      f.items.push_back(item);
      top.children.push_back(f);
    }
    v.db = LayoutDatabase(v.store);
    v.store.note = std::string("sibling folders \".\", \"..\", ") + (layout_2007 ? "" : "\"a/b\", ") +
                   "\"a_b\" and \"A_B\" (a calendar) under Top of Information Store of mailbox 1, each holding one "
                   "item \"Item in \" + its name";
    return v;
  }
  if (name == "store-2007-deep-path") {
    Variant v;
    v.store = BasicStore(name, StoreLayout::k2007, false);
    uint64_t id = 0x0100000000055000ull;
    Folder& top = v.store.mailboxes[0].folders[0];
    top.children.push_back(LevelChain(2, 27, id));
    v.db = LayoutDatabase(v.store);
    // The description keeps what the tree shows: levels 1 to 26.
    Folder* f = &top.children.back();
    while (f->depth < 26) f = &f->children.front();
    f->children.clear();
    v.store.note = "a chain \"Level 2\" .. \"Level 27\" under Top of Information Store; the folder at depth 27 is "
                   "stored but not shown";
    return v;
  }
  if (name == "store-2007-missing-msg") {
    Variant v = Plain(name, StoreLayout::k2007);
    Table* msg = MustFind(v.db, "Msg");
    std::vector<Item*> gone = {FindItem(v.store, u"Projects", u"Project status 1"),
                               FindItem(v.store, u"Projects", u"Project status 2")};
    for (Item* i : gone)
      if (RemoveRows(*msg, "N67b0", IdBytes(i->key)) != 1) throw std::logic_error("no Msg row to remove");
    for (auto& r : msg->rows) r.front().value = tw_edbw::I32(static_cast<int32_t>(&r - msg->rows.data()));
    std::map<uint64_t, int32_t> records;
    for (const auto& r : msg->rows)
      for (const auto& c : r)
        if (c.column.name == "N67b0") {
          uint64_t key = 0;
          for (char b : c.value.data) key = (key << 8) | static_cast<unsigned char>(b);
          records[key] = static_cast<int32_t>(&r - msg->rows.data());
        }
    SetRecords(v.store, records);
    v.store.note = "the Msg rows of \"Project status 1\" and \"Project status 2\" (mailbox 1, Projects) are missing; "
                   "their folder rows are still listed (S.No 0)";
    return v;
  }
  throw std::invalid_argument("no store sample named " + name);
}

}  // namespace

// ---------------------------------------------------------------- catalogue

std::vector<StoreSampleInfo> StoreSampleList() {
  return {
      {"store-2007-private", "2007 layout, two mailboxes: Mailbox, Folders, Msg, Attachment and 1-<id> tables"},
      {"store-2007-public", "2007 layout, public folders (no Mailbox table), format revision 15, 4 KiB pages"},
      {"store-2010-private", "2010 layout, two mailboxes: Folders-<n>, MsgHeader-<n>, Body-<n> (the demo database)"},
      {"store-2010-public", "2010 layout, public folders: Folders, MsgHeader-<id>, Body-<id> (revision 17 ids)"},
      {"store-2013-private", "2013 layout, two mailboxes: Folder_<n>, Message_<n> (both column orders)"},
      {"store-2013-public", "2013 layout, public store: Folder_public_folder, Message_public_folder"},
      {"store-2010-folder-loop", "2010 private plus folders A and B, each the other's parent"},
      {"store-2010-duplicate-folder-id", "2010 private plus two folders of one id, one the parent of the other"},
      {"store-2010-orphan-folder", "2010 private plus a folder whose parent does not exist"},
      {"store-2010-missing-body", "2010 private with the Body row of one message missing"},
      {"store-2010-missing-folder", "2010 private plus header rows of a folder that does not exist"},
      {"store-2010-no-body-table", "2010 private without the second mailbox's Body- table"},
      {"store-2010-sibling-names", "2010 private plus sibling folders \".\", \"..\", \"a/b\", \"a_b\", \"A_B\" (one item each)"},
      {"store-2007-sibling-names", "2007 private plus sibling folders \".\", \"..\", \"a_b\", \"A_B\" (one item each)"},
      {"store-2010-damaged-catalog-entry", "2010 private whose first Body- table has an unreadable catalog record"},
      {"store-2007-x-and-x-y", "2007 private plus sibling folders X and X-Y and a subfolder Z of X"},
      {"store-2007-deep-path", "2007 private plus a folder path 27 levels deep"},
      {"store-2007-missing-msg", "2007 private with the Msg rows of two listed items missing"},
      {"store-2010-same-name-mailboxes", "2010 private whose two mailboxes share one display name"},
      {"store-2010-empty-mailboxes", "2010 private whose Mailbox table has no rows"},
      {"store-2010-no-headers", "2010 private with both file headers damaged"},
      {"store-2010-large", "2010 benchmark store: 200,000 messages in 1,000 folders of 5 mailboxes (streamed)"},
      {"store-2007-large", "2007 benchmark store: 200,000 messages in 1,000 folders of 5 mailboxes (streamed)"},
  };
}

bool IsStoreSample(const std::string& name) {
  for (const auto& s : StoreSampleList())
    if (s.name == name) return true;
  return false;
}

namespace detail {
Store BuildStore(const std::string& name) {
  if (name == "store-2010-large" || name == "store-2007-large")
    throw std::invalid_argument(name + " is streamed only and has no description");
  return MakeVariant(name).store;
}
}  // namespace detail

Database StoreDatabase(const std::string& name) {
  if (name == "store-2010-large" || name == "store-2007-large")
    throw std::invalid_argument(name + " is streamed only");
  return MakeVariant(name).db;
}

Database StoreDescriptionDatabase(Store& store) { return LayoutDatabase(store); }

tw_edbw::Layout WriteStoreSample(const std::string& name, const std::string& path) {
  if (name == "store-2010-large") return WriteLargeStore(StoreLayout::k2010, path);
  if (name == "store-2007-large") return WriteLargeStore(StoreLayout::k2007, path);
  return tw_edbw::WriteDatabase(StoreDatabase(name), path);
}

// ---------------------------------------------------------------- large

namespace {

// The plan of a large store: 5 mailboxes of 200 folders; folder 0 of each
// is its Top of Information Store (no items), folder 1 of mailbox 0 its
// Inbox with 30% of the messages, the rest spread evenly.
struct LargePlan {
  static constexpr int kMailboxes = 5;
  static constexpr int kFoldersPerMailbox = 200;
  uint32_t messages;
  uint32_t big, per_folder, remainder;

  explicit LargePlan(uint32_t m) : messages(m) {
    big = m * 3 / 10;
    const uint32_t others = kMailboxes * (kFoldersPerMailbox - 1) - 1;
    per_folder = (m - big) / others;
    remainder = (m - big) % others;
  }
  static uint64_t MailboxNumber(int mb) { return 101 + mb; }
  static uint64_t FolderId(int mb, int f) { return 0x0100000000100000ull + static_cast<uint64_t>(mb) * 0x1000 + f; }
  static int Parent(int f) { return f <= 10 ? 0 : (f - 11) / 10 + 1; }
  static int Depth(int f) { return f == 0 ? 1 : Depth(Parent(f)) + 1; }
  uint32_t Count(int mb, int f) const {
    if (f == 0) return 0;
    if (mb == 0 && f == 1) return big;
    const uint32_t index = static_cast<uint32_t>(mb * (kFoldersPerMailbox - 1) + (f - 1)) - 1;
    return per_folder + (index < remainder ? 1 : 0);
  }
  static std::u16string Name(int mb, int f) {
    if (f == 0) return u"Top of Information Store";
    if (mb == 0 && f == 1) return u"Inbox";
    const std::string s = "Folder " + std::to_string(mb + 1) + "." + std::to_string(f);
    return std::u16string(s.begin(), s.end());
  }
};

Item LargeItem(uint64_t seq) {
  static const char16_t* const kWords[] = {u"meeting", u"project", u"the", u"report", u"attached", u"please",
                                           u"review", u"budget", u"quarter", u"thanks", u"regards", u"and"};
  Item i;
  i.kind = "mail";
  i.message_class = seq % 50 == 0 ? u"IPM.Appointment" : u"IPM.Note";
  i.key = 0x4100000000000000ull + seq + 1;
  i.subject = u"Message ";
  for (char c : std::to_string(seq)) i.subject.push_back(static_cast<char16_t>(c));
  i.sender = Person{u"Sender " + std::u16string(1, static_cast<char16_t>(u'A' + seq % 26)), u"sender@tarnwell.example"};
  i.to = {Person{u"Recipient", u"recipient@tarnwell.example"}};
  i.date = 0x01d0000000000000ull + seq * 6000000000ull;
  i.date_utc = FiletimeUtcText(i.date);
  uint64_t s = seq * 2654435761ull + 1;
  const size_t size = 300 + (seq * 7919) % 900;
  while (i.body.text.size() < size) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    i.body.text += kWords[(s >> 33) % 12];
    i.body.text += (s >> 40) % 12 == 0 ? u".\r\n" : u" ";
  }
  if (seq % 10 < 3) {
    Attachment a;
    a.name = u"attachment-" + i.subject.substr(8) + u".bin";
    a.id = 0x5a00000000000000ull + seq + 1;
    a.bytes.resize(1500 + seq % 4000);
    for (size_t k = 0; k < a.bytes.size(); ++k) a.bytes[k] = static_cast<char>((seq + k * 31) & 0xff);
    i.attachments.push_back(a);
  }
  i.transport_headers = MakeTransportHeaders(i);
  return i;
}

// Calls `each(mailbox, folder, item)` for every message of the plan in the
// order the tables hold them (mailbox, then folder, then item).
void ForEachMessage(const LargePlan& plan, int only_mailbox, const std::function<void(int, int, const Item&)>& each) {
  uint64_t seq = 0;
  for (int mb = 0; mb < LargePlan::kMailboxes; ++mb)
    for (int f = 0; f < LargePlan::kFoldersPerMailbox; ++f) {
      const uint32_t n = plan.Count(mb, f);
      if (only_mailbox >= 0 && mb != only_mailbox) {
        seq += n;
        continue;
      }
      for (uint32_t k = 0; k < n; ++k) each(mb, f, LargeItem(seq++));
    }
}

// An empty store: what the writers need to make the schemas of a large
// store's tables (its items use no extra property columns).
Store LargeShape(StoreLayout layout) {
  Store s;
  s.layout = layout;
  s.page_size = 8192;
  s.format_revision = 0x11;
  return s;
}

tw_edbw::Layout WriteLarge2010(const std::string& path, const LargePlan& plan) {
  const Store shape = LargeShape(StoreLayout::k2010);
  Writer2010 cols(shape);
  tw_edbw::EdbWriter w(path, Options::Page(32768).Format(0x620, 0x11));
  Table mailbox;
  mailbox.name = "Mailbox";
  mailbox.columns = {RowIdColumn(), {2, "Q6764", tw_edbw::kCurrency}, {256, "S3001", tw_edbw::kLongText, 1200},
                     {257, "S6773", tw_edbw::kLongText, 1200}};
  w.BeginTable(mailbox);
  for (int mb = 0; mb < LargePlan::kMailboxes; ++mb) {
    const std::u16string name = u"Mailbox " + std::u16string(1, static_cast<char16_t>(u'1' + mb));
    w.AddRow({{"RowId", tw_edbw::I32(mb)}, {"Q6764", IdValue(LargePlan::MailboxNumber(mb))},
              {"S3001", tw_edbw::Utf16(name)}, {"S6773", tw_edbw::Utf16(name + u" Owner")}});
  }
  w.EndTable();
  for (int mb = 0; mb < LargePlan::kMailboxes; ++mb) {
    const uint64_t number = LargePlan::MailboxNumber(mb);
    const std::string suffix = std::to_string(number);
    Table folders = Writer2010::FolderTable("Folders-" + suffix);
    w.BeginTable(folders);
    for (int f = 0; f < LargePlan::kFoldersPerMailbox; ++f)
      w.AddRow(Writer2010::FolderCells(f, LargePlan::FolderId(mb, f),
                                       f == 0 ? number : LargePlan::FolderId(mb, LargePlan::Parent(f)), number,
                                       LargePlan::Name(mb, f), u"IPF.Note"));
    w.EndTable();
    Table headers = PropertyTable("MsgHeader-" + suffix, kHeaderColumns2010, false);
    w.BeginTable(headers);
    ForEachMessage(plan, mb, [&](int, int f, const Item& item) {
      headers.rows.clear();
      Writer2010::HeaderRow(headers, LargePlan::FolderId(mb, f), item);
      w.AddRow(headers.rows.front());
    });
    w.EndTable();
    Table bodies = PropertyTable("Body-" + suffix, cols.body_columns, false);
    w.BeginTable(bodies);
    ForEachMessage(plan, mb, [&](int, int, const Item& item) {
      bodies.rows.clear();
      cols.BodyRows(bodies, item);
      for (const auto& r : bodies.rows) w.AddRow(r);
    });
    w.EndTable();
  }
  return w.Finish();
}

tw_edbw::Layout WriteLarge2007(const std::string& path, const LargePlan& plan) {
  const Store shape = LargeShape(StoreLayout::k2007);
  // The empty shape gives the schemas of the shared tables.
  Database schemas = Writer2007(shape).Build();
  tw_edbw::EdbWriter w(path, Options::Page(8192).Format(0x620, 0x11));
  Table mb_table;
  mb_table.name = "Mailbox";
  mb_table.columns = {RowIdColumn(), {2, "Q6764", tw_edbw::kCurrency}, {256, "S3001", tw_edbw::kLongText, 1200},
                      {257, "S6773", tw_edbw::kLongText, 1200}};
  w.BeginTable(mb_table);
  for (int mb = 0; mb < LargePlan::kMailboxes; ++mb) {
    const std::u16string name = u"Mailbox " + std::u16string(1, static_cast<char16_t>(u'1' + mb));
    w.AddRow({{"RowId", tw_edbw::I32(mb)}, {"Q6764", IdValue(0x1a4 + 0x111 * static_cast<uint64_t>(mb))},
              {"S3001", tw_edbw::Utf16(name)}, {"S6773", tw_edbw::Utf16(name + u" Owner")}});
  }
  w.EndTable();
  // Folders, then every message in "Msg", every attachment, and the
  // per-folder tables.
  Table folders = *MustFind(schemas, "Folders");
  folders.rows.clear();
  w.BeginTable(folders);
  int32_t row = 0;
  for (int mb = 0; mb < LargePlan::kMailboxes; ++mb) {
    std::vector<std::u16string> paths(LargePlan::kFoldersPerMailbox);
    for (int f = 0; f < LargePlan::kFoldersPerMailbox; ++f) {
      paths[f] = (f == 0 ? std::u16string() : paths[LargePlan::Parent(f)]) + u"/" + LargePlan::Name(mb, f);
      w.AddRow({{"RowId", tw_edbw::I32(row++)}, {"Q6748", IdValue(LargePlan::FolderId(mb, f))},
                {"Q6749", IdValue(f == 0 ? 0 : LargePlan::FolderId(mb, LargePlan::Parent(f)))},
                {"Q6764", IdValue(0x1a4 + 0x111 * static_cast<uint64_t>(mb))},
                {"S3001", tw_edbw::Utf16(LargePlan::Name(mb, f))}, {"S3613", tw_edbw::Bin("IPF.Note")},
                {"S6707", tw_edbw::Utf16(paths[f])}});
    }
  }
  w.EndTable();
  Table msg = *MustFind(schemas, "Msg");
  w.BeginTable(msg);
  int32_t msg_row = 0;
  ForEachMessage(plan, -1, [&](int, int, const Item& item) {
    auto values = MessageValues(StoreLayout::k2007, item, false);
    values["S1a"] = tw_edbw::Bin(Ansi1252(item.message_class));
    Bytes keys;
    for (const auto& a : item.attachments) keys += IdBytes(a.id);
    if (!keys.empty()) values["N67b3"] = tw_edbw::Bin(keys);
    w.AddRow(RowFor(msg, msg_row++, values));
  });
  w.EndTable();
  Table att = *MustFind(schemas, "Attachment");
  w.BeginTable(att);
  int32_t att_row = 0;
  ForEachMessage(plan, -1, [&](int, int, const Item& item) {
    for (const auto& a : item.attachments)
      w.AddRow({{"RowId", tw_edbw::I32(att_row++)}, {"Q3f88", IdValue(a.id)}, {"S3001", tw_edbw::Utf16(a.name)},
                {"N3701", BytesValue(a.bytes, false)}});
  });
  w.EndTable();
  // Per-folder tables, in folder order; the messages of one folder are
  // consecutive in the plan, so each table is one pass over its range.
  uint64_t seq = 0;
  for (int mb = 0; mb < LargePlan::kMailboxes; ++mb)
    for (int f = 0; f < LargePlan::kFoldersPerMailbox; ++f) {
      const uint32_t n = plan.Count(mb, f);
      if (n == 0) continue;
      Table t = PropertyTable(FolderTableName2007(LargePlan::FolderId(mb, f)), kFolderRowColumns2007, true);
      w.BeginTable(t);
      for (uint32_t k = 0; k < n; ++k) {
        const Item item = LargeItem(seq++);
        std::map<std::string, Value> v;
        v["N67b0"] = IdValue(item.key);
        v["S42"] = tw_edbw::Utf16(item.sender.name);
        v["S4031"] = tw_edbw::Utf16(item.sender.address);
        v["S1a"] = tw_edbw::Bin(Ansi1252(item.message_class));
        v["Se1d"] = tw_edbw::Utf16(item.subject);
        v["Be1b"] = tw_edbw::Bool(item.HasAttachments());
        v["Le23"] = tw_edbw::I32(static_cast<int32_t>(k));
        v["T39"] = tw_edbw::FileTime(item.date);
        w.AddRow(RowFor(t, static_cast<int32_t>(k), v));
      }
      w.EndTable();
    }
  return w.Finish();
}

}  // namespace

tw_edbw::Layout WriteLargeStore(StoreLayout layout, const std::string& path, uint32_t messages) {
  if (messages < 10000) throw std::invalid_argument("a large store needs at least 10,000 messages");
  const LargePlan plan(messages);
  if (layout == StoreLayout::k2010) return WriteLarge2010(path, plan);
  if (layout == StoreLayout::k2007) return WriteLarge2007(path, plan);
  throw std::invalid_argument("large stores exist for the 2007 and 2010 layouts");
}

}  // namespace tw_store_samples
