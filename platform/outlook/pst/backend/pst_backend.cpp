// The PST engine behind CMapiStoreBackend: see pst_backend.h.
#include "platform/outlook/pst/backend/pst_backend.h"

#include <cstring>
#include <filesystem>
#include <set>

#include "platform/base/file.h"

namespace {

pst::Bytes FixedBytes(uint64_t v, size_t n) {
  pst::Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(v >> (8 * i));
  return b;
}

// One value in the layout the PST keeps it in; false for values a PST
// cannot hold (null, unspecified).
bool ValueBytes(const CMapiValue& v, pst::Bytes& out) {
  switch (v.type) {
    case PT_SHORT: out = FixedBytes(uint64_t(v.i), 2); return true;
    case PT_LONG:
    case PT_ERROR: out = FixedBytes(uint64_t(v.i), 4); return true;
    case PT_BOOLEAN: out = pst::Bytes{uint8_t(v.i ? 1 : 0)}; return true;
    case PT_FLOAT: {
      float f = float(v.d);
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      out = FixedBytes(bits, 4);
      return true;
    }
    case PT_DOUBLE:
    case PT_APPTIME: {
      uint64_t bits;
      std::memcpy(&bits, &v.d, 8);
      out = FixedBytes(bits, 8);
      return true;
    }
    case PT_CURRENCY:
    case PT_I8:
    case PT_SYSTIME: out = FixedBytes(uint64_t(v.i), 8); return true;
    case PT_UNICODE: out = pst::ValueUtf16(v.str); return true;
    case PT_STRING8:
    case PT_BINARY:
    case PT_CLSID: out = v.bin; return true;
    case PT_MV_SHORT:
    case PT_MV_LONG:
    case PT_MV_I8:
    case PT_MV_SYSTIME: {
      const size_t width = v.type == PT_MV_SHORT ? 2 : v.type == PT_MV_LONG ? 4 : 8;
      out.clear();
      for (int64_t x : v.mv_int) {
        pst::Bytes b = FixedBytes(uint64_t(x), width);
        out.insert(out.end(), b.begin(), b.end());
      }
      return true;
    }
    case PT_MV_CLSID:
      out.clear();
      for (const auto& g : v.mv_bin) out.insert(out.end(), g.begin(), g.end());
      return true;
    case PT_MV_UNICODE:
    case PT_MV_BINARY: {
      // Count, one offset per item from the start, then the items.
      std::vector<pst::Bytes> items;
      if (v.type == PT_MV_UNICODE)
        for (const auto& s : v.mv_str) items.push_back(pst::ValueUtf16(s));
      else
        items = v.mv_bin;
      out.clear();
      pst::Put32(out, uint32_t(items.size()));
      uint32_t offset = uint32_t(4 + 4 * items.size());
      for (const auto& it : items) {
        pst::Put32(out, offset);
        offset += uint32_t(it.size());
      }
      for (const auto& it : items) out.insert(out.end(), it.begin(), it.end());
      return true;
    }
    default: return false;
  }
}

pst::NamedProp PstNamedProp(const CMapiNamedProp& name) {
  pst::NamedProp np;
  std::memcpy(np.guid.data(), name.guid.bytes, 16);
  np.is_string = name.is_string;
  np.lid = name.lid;
  np.name = name.name;
  return np;
}

pst::PropMap PropsFromBag(pst::PstStore& store, const CMapiPropBag& bag) {
  pst::PropMap out;
  for (const auto& [id, v] : bag.Tagged()) {
    pst::Bytes b;
    if (ValueBytes(v, b)) out[pst::MakeTag(id, v.type)] = std::move(b);
  }
  for (const auto& [name, v] : bag.Named()) {
    pst::Bytes b;
    if (ValueBytes(v, b)) out[pst::MakeTag(store.NamedPropId(PstNamedProp(name)), v.type)] = std::move(b);
  }
  return out;
}

class CPstStoreBackend : public CMapiStoreBackend {
 public:
  CPstStoreBackend(std::string path, std::unique_ptr<pst::PstStore> store)
      : path_(std::move(path)), store_(std::move(store)) {}

  bool LoadFolderTree(CMapiStore& store, std::string* error) override {
    try {
      if (!store_) throw pst::PstError("the PST file is closed");
      // Another program may have added folders: read the file afresh.
      store_.reset();
      store_ = pst::PstStore::Open(path_, true);
      if (!store.root) store.root = std::make_unique<CMapiFolder>();
      store.root->children.clear();
      store.root->store = &store;
      store.root->backend_id = store_->IpmSubtree();
      store.root->props.SetString(PidTagDisplayName, store_->Folder(store_->IpmSubtree()).name);
      if (store.display_name.empty()) store.display_name = store_->DisplayName();
      std::set<uint64_t> seen{store.root->backend_id};
      Load(store, *store.root, 0, seen);
      return true;
    } catch (const std::exception& e) {
      if (error) *error = e.what();
      return false;
    }
  }

  bool CreateFolder(CMapiFolder& parent, CMapiFolder& folder, std::string* error) override {
    try {
      if (!store_) throw pst::PstError("the PST file is closed");
      folder.backend_id = store_->CreateFolder(pst::Nid(parent.backend_id), folder.Name(), folder.ContainerClass());
      return true;
    } catch (const std::exception& e) {
      if (error) *error = e.what();
      return false;
    }
  }

  bool SaveMessage(CMapiFolder& folder, CMapiMessage& message, std::string* error) override {
    try {
      if (!store_) throw pst::PstError("the PST file is closed");
      pst::Message m = PstMessageFromModel(*store_, message);
      if (message.backend_id == 0) {
        message.backend_id = store_->AddMessage(pst::Nid(folder.backend_id), m);
      } else {
        store_->ReplaceMessage(pst::Nid(folder.backend_id), pst::Nid(message.backend_id), m);
      }
      return true;
    } catch (const std::exception& e) {
      if (error) *error = e.what();
      return false;
    }
  }

  bool CountMessages(const CMapiFolder& folder, int64_t* count, std::string* error) override {
    try {
      if (!store_) throw pst::PstError("the PST file is closed");
      // The folder's row count: listing the rows would read the whole table.
      *count = int64_t(store_->Folder(pst::Nid(folder.backend_id)).content_count);
      return true;
    } catch (const std::exception& e) {
      if (error) *error = e.what();
      return false;
    }
  }

  bool ReadMessageTexts(const CMapiFolder& folder, const CMapiNamedTag& tag, std::vector<std::u16string>* values,
                        std::string* error) override {
    try {
      if (!store_) throw pst::PstError("the PST file is closed");
      if (tag.type != PT_UNICODE) throw pst::PstError("only text properties are read this way");
      *values = store_->MessageTexts(pst::Nid(folder.backend_id), PstNamedProp(CMapiNamedProp::FromTag(tag)));
      return true;
    } catch (const std::exception& e) {
      if (error) *error = e.what();
      return false;
    }
  }

  bool Close(std::string*) override {
    store_.reset();  // every change is already on disk
    return true;
  }

 private:
  void Load(CMapiStore& store, CMapiFolder& at, int depth, std::set<uint64_t>& seen) {
    if (depth > 64) return;  // folder loops in a damaged file end here
    for (const pst::FolderInfo& f : store_->SubFolders(pst::Nid(at.backend_id))) {
      if (!seen.insert(f.nid).second) continue;  // a folder listed twice
      CMapiFolder* kid = at.AddChildInMemory(f.name, f.container_class);
      kid->store = &store;
      kid->parent = &at;
      kid->backend_id = f.nid;
      Load(store, *kid, depth + 1, seen);
    }
  }

  std::string path_;
  std::unique_ptr<pst::PstStore> store_;
};

}  // namespace

pst::Message PstMessageFromModel(pst::PstStore& store, const CMapiMessage& message) {
  pst::Message m;
  m.props = PropsFromBag(store, message.props);
  for (const CMapiRecipient& r : message.recipients) m.recipients.push_back(PropsFromBag(store, r.props));
  for (const CMapiAttachment& a : message.attachments) {
    pst::Attachment pa;
    pa.props = PropsFromBag(store, a.props);
    if (a.embedded) {
      pa.embedded = std::make_shared<pst::Message>(PstMessageFromModel(store, *a.embedded));
    } else {
      std::vector<uint8_t> bytes;
      if (a.data && !a.data->ReadAll(&bytes)) throw pst::PstError("cannot read the bytes of an attachment");
      pa.props[pst::tags::kAttachDataBinary] = std::move(bytes);
    }
    m.attachments.push_back(std::move(pa));
  }
  return m;
}

std::unique_ptr<CMapiStoreBackend> CreatePstBackend(const std::string& path_utf8, const std::u16string& display_name,
                                                    std::string* error) {
  try {
    std::error_code ec;
    std::unique_ptr<pst::PstStore> store;
    std::string why;
    // A file written to is never reached through a link: one planted at
    // its name would send the items into another file, or make one where
    // it points.
    const std::filesystem::file_status status = std::filesystem::symlink_status(path_utf8, ec);
    if (std::filesystem::is_symlink(status))
      throw pst::PstError("cannot open " + path_utf8 + ": a link stands where the PST should be (links are not followed)");
    if (std::filesystem::exists(status)) {
      // A FIFO or device would block the open or the first read forever.
      if (!IsRegularFileOrLinkToOne(path_utf8, &why)) throw pst::PstError("cannot open " + path_utf8 + ": " + why);
      store = pst::PstStore::Open(path_utf8, true);
    } else {
      store = pst::PstStore::Create(path_utf8, display_name);
    }
    return std::make_unique<CPstStoreBackend>(path_utf8, std::move(store));
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return nullptr;
  }
}

void InstallPstBackend() { SetPstBackendFactory(&CreatePstBackend); }
