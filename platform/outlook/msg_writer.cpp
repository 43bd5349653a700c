// .msg writer.
//
// Storages and streams written (names as in the compound file):
//   root (class id {00020D0B-0000-0000-C000-000000000046})
//     __properties_version1.0      property stream, 32-byte header
//     __substg1.0_TTTTYYYY         one stream per variable-size value
//     __substg1.0_TTTT101F / 1102 + "-0000000N"  multi-valued texts/binaries
//     __recip_version1.0_#0000000N  recipient storage, 8-byte header
//     __attach_version1.0_#0000000N attachment storage, 8-byte header
//       __substg1.0_37010102        bytes of an attachment by value
//       __substg1.0_3701000D        embedded message storage, 24-byte header
//     __nameid_version1.0          named-property map (top level only)
//       __substg1.0_00020102  GUIDs (index 3 onwards)
//       __substg1.0_00030102  entries: name id or string offset, index/kind
//       __substg1.0_00040102  names: 4-byte length, UTF-16LE, padded to 4
//       __substg1.0_10XX0102  hash buckets of the same entries
// Property stream header: 8 reserved; at top level and in embedded messages
// next recipient id, next attachment id, recipient count, attachment count
// (4 each); the top level adds 8 reserved bytes. Each entry then takes 16
// bytes: tag, flags (2 readable | 4 writable), and either the value (fixed
// types, left-aligned in 8 bytes) or size and 4 reserved bytes.
#include "platform/outlook/msg_writer.h"

#include <gsf/gsf.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/base/file.h"
#include "util/crc32.h"

namespace {
constexpr uint32_t kFlagsDefault = 6;
constexpr size_t kMaxSubObjects = 2048;

void Put16(std::vector<uint8_t>& b, uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
void Put32(std::vector<uint8_t>& b, uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); }
void Put64(std::vector<uint8_t>& b, uint64_t v) { for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i))); }
void PutUtf16(std::vector<uint8_t>& b, const std::u16string& s) { for (char16_t c : s) Put16(b, c); }

std::string Hex8(uint32_t v) {
  char t[16];
  std::snprintf(t, sizeof t, "%08X", v);
  return t;
}
std::string Hex4(uint32_t v) {
  char t[16];
  std::snprintf(t, sizeof t, "%04X", v & 0xFFFF);
  return t;
}

// The name map of one file: every named property of the message tree in the
// order first met, with its property id and GUID index.
struct NameMap {
  std::vector<CMapiNamedProp> names;
  std::map<CMapiNamedProp, uint16_t> ids;
  std::vector<MapiGuid> guids;  // index 3 onwards

  void Collect(const CMapiPropBag& bag) {
    for (const auto& [name, value] : bag.Named()) {
      if (ids.count(name) || names.size() >= 0x7FFF) continue;
      ids[name] = static_cast<uint16_t>(0x8000 + names.size());
      names.push_back(name);
      if (GuidIndex(name.guid) < 0) guids.push_back(name.guid);
    }
  }
  void CollectMessage(const CMapiMessage& m) {
    Collect(m.props);
    for (const auto& r : m.recipients) Collect(r.props);
    for (const auto& a : m.attachments) {
      Collect(a.props);
      if (a.embedded) CollectMessage(*a.embedded);
    }
  }
  int GuidIndex(const MapiGuid& g) const {
    if (g == PS_MAPI) return 1;
    if (g == PS_PUBLIC_STRINGS) return 2;
    for (size_t i = 0; i < guids.size(); ++i)
      if (guids[i] == g) return static_cast<int>(i) + 3;
    return -1;
  }
};

class MsgFileWriter {
 public:
  MsgFileWriter(const CMapiMessage& m, std::string* error) : message_(m), error_(error) {}

  bool Write(GsfOutfile* root) {
    names_.CollectMessage(message_);
    if (!WriteMessage(root, message_, /*top=*/true, /*embedded=*/false)) return false;
    return WriteNameMap(root);
  }

 private:
  bool Fail(const std::string& why) {
    if (error_ && error_->empty()) *error_ = why;
    return false;
  }

  bool WriteStream(GsfOutfile* parent, const std::string& name, const uint8_t* data, size_t size) {
    GsfOutput* child = gsf_outfile_new_child(parent, name.c_str(), FALSE);
    if (!child) return Fail("cannot create stream " + name);
    bool ok = size == 0 || gsf_output_write(child, size, data);
    ok = gsf_output_close(child) && ok;
    g_object_unref(child);
    return ok ? true : Fail("cannot write stream " + name);
  }
  bool WriteStream(GsfOutfile* parent, const std::string& name, const std::vector<uint8_t>& data) {
    return WriteStream(parent, name, data.data(), data.size());
  }

  // Streams bytes from a source without holding them all at once.
  bool WriteSourceStream(GsfOutfile* parent, const std::string& name, const CMapiByteSource& source) {
    GsfOutput* child = gsf_outfile_new_child(parent, name.c_str(), FALSE);
    if (!child) return Fail("cannot create stream " + name);
    std::vector<uint8_t> chunk(1 << 20);
    uint64_t size = source.Size(), done = 0;
    bool ok = true;
    while (ok && done < size) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - done));
      if (!source.ReadAt(done, chunk.data(), n)) {
        ok = false;
        Fail("cannot read the attachment's bytes");
        break;
      }
      ok = gsf_output_write(child, n, chunk.data());
      done += n;
    }
    ok = gsf_output_close(child) && ok;
    g_object_unref(child);
    return ok ? true : Fail("cannot write stream " + name);
  }

  // Adds one property: its entry to `entries` and its streams to `parent`.
  bool WriteProperty(GsfOutfile* parent, std::vector<uint8_t>& entries, uint16_t id, const CMapiValue& v,
                     uint32_t flags = kFlagsDefault) {
    if (!Storable(v.type)) return true;  // a type a .msg cannot hold: no entry
    uint32_t tag = PROP_TAG(v.type, id);
    std::string base = "__substg1.0_" + Hex4(id) + Hex4(v.type);
    Put32(entries, tag);
    Put32(entries, flags);
    switch (v.type) {
      case PT_SHORT: case PT_BOOLEAN: Put64(entries, static_cast<uint16_t>(v.i)); return true;
      case PT_LONG: case PT_ERROR: Put64(entries, static_cast<uint32_t>(v.i)); return true;
      case PT_FLOAT: {
        float f = static_cast<float>(v.d);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        Put64(entries, bits);
        return true;
      }
      case PT_DOUBLE: case PT_APPTIME: {
        uint64_t bits;
        std::memcpy(&bits, &v.d, 8);
        Put64(entries, bits);
        return true;
      }
      case PT_I8: case PT_SYSTIME: case PT_CURRENCY: Put64(entries, static_cast<uint64_t>(v.i)); return true;
      case PT_UNICODE: {
        std::vector<uint8_t> b;
        PutUtf16(b, v.str);
        Put32(entries, static_cast<uint32_t>(b.size() + 2));
        Put32(entries, 0);
        return WriteStream(parent, base, b);
      }
      case PT_STRING8:
        Put32(entries, static_cast<uint32_t>(v.bin.size() + 1));
        Put32(entries, 0);
        return WriteStream(parent, base, v.bin);
      case PT_BINARY: case PT_CLSID:
        if (v.bin.size() > kMapiMaxValueSize) return Fail("a property value is 2 GiB or more");
        Put32(entries, static_cast<uint32_t>(v.bin.size()));
        Put32(entries, 0);
        return WriteStream(parent, base, v.bin);
      case PT_MV_UNICODE: {
        std::vector<uint8_t> lengths;
        for (size_t k = 0; k < v.mv_str.size(); ++k) {
          std::vector<uint8_t> b;
          PutUtf16(b, v.mv_str[k]);
          Put16(b, 0);
          Put32(lengths, static_cast<uint32_t>(b.size()));
          if (!WriteStream(parent, base + "-" + Hex8(static_cast<uint32_t>(k)), b)) return false;
        }
        Put32(entries, static_cast<uint32_t>(lengths.size()));
        Put32(entries, 0);
        return WriteStream(parent, base, lengths);
      }
      case PT_MV_BINARY: case PT_MV_CLSID: {
        std::vector<uint8_t> lengths;
        for (size_t k = 0; k < v.mv_bin.size(); ++k) {
          if (v.type == PT_MV_CLSID) break;
          Put32(lengths, static_cast<uint32_t>(v.mv_bin[k].size()));
          Put32(lengths, 0);
          if (!WriteStream(parent, base + "-" + Hex8(static_cast<uint32_t>(k)), v.mv_bin[k])) return false;
        }
        if (v.type == PT_MV_CLSID)  // fixed size: all GUIDs in one stream
          for (const auto& g : v.mv_bin) lengths.insert(lengths.end(), g.begin(), g.end());
        Put32(entries, static_cast<uint32_t>(lengths.size()));
        Put32(entries, 0);
        return WriteStream(parent, base, lengths);
      }
      case PT_MV_SHORT: case PT_MV_LONG: case PT_MV_I8: case PT_MV_SYSTIME: {
        std::vector<uint8_t> b;
        for (int64_t x : v.mv_int) {
          if (v.type == PT_MV_SHORT) Put16(b, static_cast<uint16_t>(x));
          else if (v.type == PT_MV_LONG) Put32(b, static_cast<uint32_t>(x));
          else Put64(b, static_cast<uint64_t>(x));
        }
        Put32(entries, static_cast<uint32_t>(b.size()));
        Put32(entries, 0);
        return WriteStream(parent, base, b);
      }
      default:
        return true;
    }
  }

  static bool Storable(uint16_t type) {
    switch (type) {
      case PT_SHORT: case PT_BOOLEAN: case PT_LONG: case PT_ERROR: case PT_FLOAT: case PT_DOUBLE:
      case PT_APPTIME: case PT_I8: case PT_SYSTIME: case PT_CURRENCY: case PT_UNICODE: case PT_STRING8:
      case PT_BINARY: case PT_CLSID: case PT_MV_UNICODE: case PT_MV_BINARY: case PT_MV_CLSID:
      case PT_MV_SHORT: case PT_MV_LONG: case PT_MV_I8: case PT_MV_SYSTIME:
        return true;
      default:
        return false;
    }
  }

  bool WriteBag(GsfOutfile* parent, std::vector<uint8_t>& entries, const CMapiPropBag& bag) {
    for (const auto& [id, value] : bag.Tagged()) {
      if (id == PROP_ID(PidTagAttachDataBinary)) continue;  // written from the attachment's source
      uint32_t flags = (PROP_TAG(value.type, id) == PidTagAttachMethod) ? 7 : kFlagsDefault;
      if (!WriteProperty(parent, entries, id, value, flags)) return false;
    }
    for (const auto& [name, value] : bag.Named()) {
      auto it = names_.ids.find(name);
      if (it == names_.ids.end()) continue;
      if (!WriteProperty(parent, entries, it->second, value)) return false;
    }
    return true;
  }

  GsfOutfile* NewStorage(GsfOutfile* parent, const std::string& name) {
    GsfOutput* child = gsf_outfile_new_child(parent, name.c_str(), TRUE);
    if (!child) Fail("cannot create storage " + name);
    return child ? GSF_OUTFILE(child) : nullptr;
  }
  bool CloseStorage(GsfOutfile* storage) {
    bool ok = gsf_output_close(GSF_OUTPUT(storage));
    g_object_unref(storage);
    return ok ? true : Fail("cannot close a storage");
  }

  bool WriteMessage(GsfOutfile* storage, const CMapiMessage& m, bool top, bool embedded) {
    if (m.recipients.size() > kMaxSubObjects || m.attachments.size() > kMaxSubObjects)
      return Fail("a message has more than 2048 recipients or attachments");
    if (++depth_ > 32) return Fail("embedded messages are nested too deeply");
    std::vector<uint8_t> entries;
    Put64(entries, 0);
    if (top || embedded) {
      Put32(entries, static_cast<uint32_t>(m.recipients.size()));
      Put32(entries, static_cast<uint32_t>(m.attachments.size()));
      Put32(entries, static_cast<uint32_t>(m.recipients.size()));
      Put32(entries, static_cast<uint32_t>(m.attachments.size()));
    }
    if (top) Put64(entries, 0);

    CMapiPropBag bag = m.props;
    if (!bag.Has(PidTagStoreSupportMask)) bag.SetLong(PidTagStoreSupportMask, STORE_UNICODE_OK);
    if (!bag.Has(PidTagHasAttachments)) bag.SetBool(PidTagHasAttachments, !m.attachments.empty());
    if (!WriteBag(storage, entries, bag)) return false;

    for (size_t i = 0; i < m.recipients.size(); ++i) {
      GsfOutfile* rs = NewStorage(storage, "__recip_version1.0_#" + Hex8(static_cast<uint32_t>(i)));
      if (!rs) return false;
      std::vector<uint8_t> re;
      Put64(re, 0);
      CMapiPropBag rb = m.recipients[i].props;
      rb.SetLong(PidTagRowid, static_cast<int32_t>(i));
      bool ok = WriteBag(rs, re, rb) && WriteStream(rs, "__properties_version1.0", re);
      if (!CloseStorage(rs) || !ok) return false;
    }
    for (size_t i = 0; i < m.attachments.size(); ++i) {
      GsfOutfile* as = NewStorage(storage, "__attach_version1.0_#" + Hex8(static_cast<uint32_t>(i)));
      if (!as) return false;
      bool ok = WriteAttachment(as, m.attachments[i], static_cast<int32_t>(i));
      if (!CloseStorage(as) || !ok) return false;
    }
    --depth_;
    return WriteStream(storage, "__properties_version1.0", entries);
  }

  bool WriteAttachment(GsfOutfile* as, const CMapiAttachment& a, int32_t number) {
    std::vector<uint8_t> entries;
    Put64(entries, 0);
    CMapiPropBag bag = a.props;
    bag.SetLong(PidTagAttachNumber, number);
    if (a.embedded) {
      bag.SetLong(PidTagAttachMethod, ATTACH_EMBEDDED_MSG);
      if (!WriteBag(as, entries, bag)) return false;
      Put32(entries, PidTagAttachDataObject);
      Put32(entries, kFlagsDefault);
      Put32(entries, 0xFFFFFFFFu);
      Put32(entries, 0);
      GsfOutfile* es = NewStorage(as, "__substg1.0_3701000D");
      if (!es) return false;
      bool ok = WriteMessage(es, *a.embedded, /*top=*/false, /*embedded=*/true);
      if (!CloseStorage(es) || !ok) return false;
    } else {
      uint64_t size = a.DataSize();
      if (!MapiAttachmentSizeAllowed(size)) return Fail("an attachment is 2 GiB or more");
      if (!bag.Has(PidTagAttachMethod)) bag.SetLong(PidTagAttachMethod, ATTACH_BY_VALUE);
      bag.SetLong(PidTagAttachSize, static_cast<int32_t>(size));
      if (!WriteBag(as, entries, bag)) return false;
      if (a.data) {
        Put32(entries, PidTagAttachDataBinary);
        Put32(entries, kFlagsDefault);
        Put32(entries, static_cast<uint32_t>(size));
        Put32(entries, 0);
        if (!WriteSourceStream(as, "__substg1.0_37010102", *a.data)) return false;
      }
    }
    return WriteStream(as, "__properties_version1.0", entries);
  }

  bool WriteNameMap(GsfOutfile* root) {
    GsfOutfile* ns = NewStorage(root, "__nameid_version1.0");
    if (!ns) return false;
    std::vector<uint8_t> guid_stream, entry_stream, string_stream;
    std::map<uint32_t, std::vector<uint8_t>> buckets;
    for (const auto& g : names_.guids) guid_stream.insert(guid_stream.end(), g.bytes, g.bytes + 16);
    for (size_t k = 0; k < names_.names.size(); ++k) {
      const CMapiNamedProp& n = names_.names[k];
      uint32_t guid_index = static_cast<uint32_t>(names_.GuidIndex(n.guid));
      uint32_t kind = n.is_string ? 1 : 0;
      uint32_t index_kind = (static_cast<uint32_t>(k) << 16) | (guid_index << 1) | kind;
      uint32_t id_or_offset, hash_id;
      if (n.is_string) {
        id_or_offset = static_cast<uint32_t>(string_stream.size());
        std::vector<uint8_t> name_bytes;
        PutUtf16(name_bytes, n.name);
        Put32(string_stream, static_cast<uint32_t>(name_bytes.size()));
        string_stream.insert(string_stream.end(), name_bytes.begin(), name_bytes.end());
        while (string_stream.size() % 4) string_stream.push_back(0);
        hash_id = Crc32(name_bytes.data(), name_bytes.size(), 0);
      } else {
        id_or_offset = n.lid;
        hash_id = n.lid;
      }
      Put32(entry_stream, id_or_offset);
      Put32(entry_stream, index_kind);
      uint32_t stream_id = 0x1000 + ((hash_id ^ ((guid_index << 1) | kind)) % 0x1F);
      Put32(buckets[stream_id], hash_id);
      Put32(buckets[stream_id], index_kind);
    }
    bool ok = WriteStream(ns, "__substg1.0_00020102", guid_stream) &&
              WriteStream(ns, "__substg1.0_00030102", entry_stream) &&
              WriteStream(ns, "__substg1.0_00040102", string_stream);
    for (const auto& [id, bytes] : buckets)
      ok = ok && WriteStream(ns, "__substg1.0_" + Hex4(id) + "0102", bytes);
    return CloseStorage(ns) && ok;
  }

  const CMapiMessage& message_;
  std::string* error_;
  NameMap names_;
  int depth_ = 0;
};

void InitGsfOnce() {
  static std::once_flag once;
  std::call_once(once, [] { gsf_init(); });
}
}  // namespace

bool WriteMsgFile(const CMapiMessage& message, const std::string& path_utf8, std::string* error) {
  std::string local_error;
  if (!error) error = &local_error;
  error->clear();
  InitGsfOnce();
  AtomicFile file;
  if (!file.Create(path_utf8)) {
    *error = "cannot create a temporary file beside " + path_utf8 + ": " + std::strerror(errno);
    return false;
  }
  // libgsf writes through the AtomicFile's stream and leaves it open.
  GsfOutput* out = gsf_output_stdio_new_FILE(file.temp_path().c_str(), file.stream(), TRUE);
  if (!out) {
    *error = "cannot write " + path_utf8;
    return false;
  }
  GsfOutfile* root = gsf_outfile_msole_new(out);
  gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(root), CLSID_MailMessage.bytes);
  MsgFileWriter writer(message, error);
  bool ok = writer.Write(root);
  ok = gsf_output_close(GSF_OUTPUT(root)) && ok;  // closes `out` too
  g_object_unref(root);
  g_object_unref(out);
  if (!ok) {
    if (error->empty()) *error = "cannot write " + path_utf8;
    return false;  // the AtomicFile removes the temporary file
  }
  if (!file.Commit()) {
    *error = "cannot write " + path_utf8 + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
