// The in-memory MAPI model: values, bags, messages, folders, stores.
#include "platform/outlook/mapi_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/base/file.h"
#include "platform/base/filetime.h"
#include "platform/outlook/mapi_entryid.h"

std::string MapiGuid::ToString() const {
  char text[40];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                bytes[3], bytes[2], bytes[1], bytes[0], bytes[5], bytes[4], bytes[7], bytes[6], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

// ---- CMapiValue ---------------------------------------------------------------
CMapiValue CMapiValue::Short(int16_t v) { CMapiValue r; r.type = PT_SHORT; r.i = v; return r; }
CMapiValue CMapiValue::Long(int32_t v) { CMapiValue r; r.type = PT_LONG; r.i = v; return r; }
CMapiValue CMapiValue::I8(int64_t v) { CMapiValue r; r.type = PT_I8; r.i = v; return r; }
CMapiValue CMapiValue::Bool(bool v) { CMapiValue r; r.type = PT_BOOLEAN; r.i = v ? 1 : 0; return r; }
CMapiValue CMapiValue::Double(double v) { CMapiValue r; r.type = PT_DOUBLE; r.d = v; return r; }
CMapiValue CMapiValue::Time(uint64_t ft) { CMapiValue r; r.type = PT_SYSTIME; r.i = static_cast<int64_t>(ft); return r; }
CMapiValue CMapiValue::String(std::u16string v) { CMapiValue r; r.type = PT_UNICODE; r.str = std::move(v); return r; }
CMapiValue CMapiValue::Binary(std::vector<uint8_t> v) { CMapiValue r; r.type = PT_BINARY; r.bin = std::move(v); return r; }
CMapiValue CMapiValue::Guid(const MapiGuid& v) {
  CMapiValue r;
  r.type = PT_CLSID;
  r.bin.assign(v.bytes, v.bytes + 16);
  return r;
}
CMapiValue CMapiValue::MvString(std::vector<std::u16string> v) { CMapiValue r; r.type = PT_MV_UNICODE; r.mv_str = std::move(v); return r; }
CMapiValue CMapiValue::MvBinary(std::vector<std::vector<uint8_t>> v) { CMapiValue r; r.type = PT_MV_BINARY; r.mv_bin = std::move(v); return r; }
CMapiValue CMapiValue::MvLong(std::vector<int32_t> v) {
  CMapiValue r;
  r.type = PT_MV_LONG;
  r.mv_int.assign(v.begin(), v.end());
  return r;
}

static uint64_t FixedWidth(uint16_t type) {
  switch (type) {
    case PT_SHORT: return 2;
    case PT_LONG: case PT_FLOAT: case PT_ERROR: return 4;
    case PT_BOOLEAN: return 2;
    case PT_DOUBLE: case PT_APPTIME: case PT_CURRENCY: case PT_I8: case PT_SYSTIME: return 8;
    case PT_CLSID: return 16;
    default: return 0;
  }
}

uint64_t CMapiValue::DataSize() const {
  switch (type) {
    case PT_UNICODE: return str.size() * 2;
    case PT_STRING8: case PT_BINARY: case PT_CLSID: return bin.size();
    case PT_MV_UNICODE: {
      uint64_t n = 0;
      for (const auto& s : mv_str) n += s.size() * 2;
      return n;
    }
    case PT_MV_BINARY: case PT_MV_CLSID: {
      uint64_t n = 0;
      for (const auto& b : mv_bin) n += b.size();
      return n;
    }
    default:
      if (type & MV_FLAG) return mv_int.size() * FixedWidth(type & ~MV_FLAG);
      return FixedWidth(type);
  }
}

// ---- CMapiNamedProp -------------------------------------------------------------
CMapiNamedProp CMapiNamedProp::FromTag(const CMapiNamedTag& tag) {
  CMapiNamedProp p;
  p.guid = tag.guid;
  if (tag.name) {
    p.is_string = true;
    p.name = tag.name;
  } else {
    p.lid = tag.lid;
  }
  return p;
}
bool operator<(const CMapiNamedProp& a, const CMapiNamedProp& b) {
  if (!(a.guid == b.guid)) return a.guid < b.guid;
  if (a.is_string != b.is_string) return !a.is_string;
  return a.is_string ? a.name < b.name : a.lid < b.lid;
}
bool operator==(const CMapiNamedProp& a, const CMapiNamedProp& b) {
  return a.guid == b.guid && a.is_string == b.is_string && (a.is_string ? a.name == b.name : a.lid == b.lid);
}

// ---- CMapiPropBag ---------------------------------------------------------------
bool CMapiPropBag::Set(uint32_t tag, CMapiValue value) {
  if (PROP_ID(tag) >= 0x8000 || PROP_ID(tag) == 0) return false;
  if (PROP_TYPE(tag) != PT_UNSPECIFIED) value.type = PROP_TYPE(tag);
  tagged_[PROP_ID(tag)] = std::move(value);
  return true;
}
const CMapiValue* CMapiPropBag::Get(uint32_t tag) const {
  auto it = tagged_.find(PROP_ID(tag));
  if (it == tagged_.end()) return nullptr;
  if (PROP_TYPE(tag) != PT_UNSPECIFIED && it->second.type != PROP_TYPE(tag)) return nullptr;
  return &it->second;
}
void CMapiPropBag::Remove(uint32_t tag) { tagged_.erase(PROP_ID(tag)); }
void CMapiPropBag::SetNamed(const CMapiNamedProp& name, CMapiValue value) { named_[name] = std::move(value); }
void CMapiPropBag::SetNamed(const CMapiNamedTag& tag, CMapiValue value) {
  if (tag.type != PT_UNSPECIFIED) value.type = tag.type;
  named_[CMapiNamedProp::FromTag(tag)] = std::move(value);
}
const CMapiValue* CMapiPropBag::GetNamed(const CMapiNamedProp& name) const {
  auto it = named_.find(name);
  return it == named_.end() ? nullptr : &it->second;
}
const CMapiValue* CMapiPropBag::GetNamed(const CMapiNamedTag& tag) const {
  const CMapiValue* v = GetNamed(CMapiNamedProp::FromTag(tag));
  if (v && tag.type != PT_UNSPECIFIED && v->type != tag.type) return nullptr;
  return v;
}
void CMapiPropBag::RemoveNamed(const CMapiNamedTag& tag) { named_.erase(CMapiNamedProp::FromTag(tag)); }
std::u16string CMapiPropBag::GetString(uint32_t tag) const {
  const CMapiValue* v = Get(PROP_TAG(PT_UNICODE, PROP_ID(tag)));
  return v ? v->str : std::u16string();
}
int32_t CMapiPropBag::GetLong(uint32_t tag, int32_t def) const {
  const CMapiValue* v = Get(tag);
  return v ? static_cast<int32_t>(v->i) : def;
}
bool CMapiPropBag::GetBool(uint32_t tag, bool def) const {
  const CMapiValue* v = Get(tag);
  return v ? v->i != 0 : def;
}
uint64_t CMapiPropBag::GetTime(uint32_t tag) const {
  const CMapiValue* v = Get(tag);
  return v ? static_cast<uint64_t>(v->i) : 0;
}
std::u16string CMapiPropBag::GetNamedString(const CMapiNamedTag& tag) const {
  const CMapiValue* v = GetNamed(tag);
  return v && v->type == PT_UNICODE ? v->str : std::u16string();
}

// ---- byte sources -----------------------------------------------------------
namespace {
class MemorySource : public CMapiByteSource {
 public:
  explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t offset, void* buffer, size_t count) const override {
    if (offset > bytes_.size() || count > bytes_.size() - offset) return false;
    if (count) std::copy_n(bytes_.data() + offset, count, static_cast<uint8_t*>(buffer));
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
};

class FileSource : public CMapiByteSource {
 public:
  FileSource(std::string path, uint64_t size) : path_(std::move(path)), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* buffer, size_t count) const override {
    if (offset > size_ || count > size_ - offset) return false;
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < count) {
      ssize_t n = ::pread(fd, static_cast<uint8_t*>(buffer) + done, count - done, static_cast<off_t>(offset + done));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == count;
  }

 private:
  std::string path_;
  uint64_t size_;
};
}  // namespace

bool CMapiByteSource::ReadAll(std::vector<uint8_t>* out) const {
  uint64_t size = Size();
  if (size > kMapiMaxValueSize) return false;
  out->resize(static_cast<size_t>(size));
  return size == 0 || ReadAt(0, out->data(), out->size());
}
std::shared_ptr<CMapiByteSource> CMapiByteSource::FromBytes(std::vector<uint8_t> bytes) {
  return std::make_shared<MemorySource>(std::move(bytes));
}
std::shared_ptr<CMapiByteSource> CMapiByteSource::FromFile(const std::string& path_utf8) {
  struct stat st {};
  if (!IsRegularFileOrLinkToOne(path_utf8) || ::stat(path_utf8.c_str(), &st) != 0) return nullptr;
  if (::access(path_utf8.c_str(), R_OK) != 0) return nullptr;
  return std::make_shared<FileSource>(path_utf8, static_cast<uint64_t>(st.st_size));
}

bool MapiAttachmentSizeAllowed(uint64_t size_in_bytes) { return size_in_bytes < kMapiMaxValueSize; }

// ---- recipients, attachments, messages -----------------------------------------------
CMapiRecipient CMapiRecipient::Make(int32_t type, const std::u16string& display_name,
                                    const std::u16string& address, const std::u16string& address_type) {
  CMapiRecipient r;
  std::u16string name = display_name.empty() ? address : display_name;
  std::u16string addrtype = address_type.empty() ? u"SMTP" : address_type;
  r.props.SetLong(PidTagRecipientType, type);
  r.props.SetString(PidTagDisplayName, name);
  r.props.SetString(PidTagTransmittableDisplayName, name);
  r.props.SetString(PidTagEmailAddress, address);
  r.props.SetString(PidTagAddressType, addrtype);
  if (addrtype == u"SMTP") r.props.SetString(PidTagSmtpAddress, address);
  r.props.SetLong(PidTagObjectType, MAPI_MAILUSER);
  r.props.SetLong(PidTagDisplayType, 0);
  r.props.SetBinary(PidTagEntryId, MakeOneOffEntryId(name, addrtype, address));
  r.props.SetBinary(PidTagSearchKey, MakeSearchKey(addrtype, address));
  r.props.SetBinary(PidTagRecordKey, MakeOneOffEntryId(name, addrtype, address));
  return r;
}

CMapiAttachment::CMapiAttachment() = default;
CMapiAttachment::~CMapiAttachment() = default;
CMapiAttachment::CMapiAttachment(CMapiAttachment&&) noexcept = default;
CMapiAttachment& CMapiAttachment::operator=(CMapiAttachment&&) noexcept = default;
CMapiAttachment CMapiAttachment::Clone() const {
  CMapiAttachment a;
  a.props = props;
  a.data = data;  // byte sources are immutable and shared
  if (embedded) a.embedded = std::make_unique<CMapiMessage>(embedded->Clone());
  return a;
}
std::u16string CMapiAttachment::FileName() const {
  std::u16string name = props.GetString(PidTagAttachLongFilename);
  if (name.empty()) name = props.GetString(PidTagAttachFilename);
  if (name.empty()) name = props.GetString(PidTagDisplayName);
  return name;
}

CMapiMessage CMapiMessage::Clone() const {
  CMapiMessage m;
  m.props = props;
  m.recipients = recipients;
  for (const auto& a : attachments) m.attachments.push_back(a.Clone());
  return m;
}

bool MessageClassIs(const std::u16string& cls, const std::u16string& prefix) {
  if (cls.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t a = cls[i], b = prefix[i];
    if (a >= u'A' && a <= u'Z') a += 32;
    if (b >= u'A' && b <= u'Z') b += 32;
    if (a != b) return false;
  }
  return cls.size() == prefix.size() || cls[prefix.size()] == u'.';
}

void CMapiMessage::SetSubject(const std::u16string& subject) {
  props.SetString(PidTagSubject, subject);
  // A prefix is 1 to 3 characters ending in ':' and a blank, with no blank
  // or digit before the colon (what message stores take as "RE: ").
  std::u16string prefix;
  size_t colon = subject.find(u':');
  if (colon != std::u16string::npos && colon >= 1 && colon <= 3 && colon + 1 < subject.size() &&
      subject[colon + 1] == u' ') {
    bool letters = true;
    for (size_t k = 0; k < colon; ++k)
      if (subject[k] == u' ' || (subject[k] >= u'0' && subject[k] <= u'9')) letters = false;
    if (letters) prefix = subject.substr(0, colon + 2);
  }
  props.SetString(PidTagSubjectPrefix, prefix);
  props.SetString(PidTagNormalizedSubject, subject.substr(prefix.size()));
}

void CMapiMessage::UpdateDisplayRecipients() {
  std::u16string lists[3];
  for (const auto& r : recipients) {
    int32_t t = r.Type();
    if (t < MAPI_TO || t > MAPI_BCC) continue;
    std::u16string& list = lists[t - 1];
    if (!list.empty()) list += u"; ";
    list += r.DisplayName();
  }
  props.SetString(PidTagDisplayTo, lists[0]);
  props.SetString(PidTagDisplayCc, lists[1]);
  props.SetString(PidTagDisplayBcc, lists[2]);
}

// ---- folders and stores -------------------------------------------------------------
static char16_t FoldCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  return c;
}
static bool SameNameNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

CMapiFolder* CMapiFolder::FindChild(const std::u16string& name) const {
  for (const auto& c : children)
    if (SameNameNoCase(c->Name(), name)) return c.get();
  return nullptr;
}
CMapiFolder* CMapiFolder::AddChildInMemory(const std::u16string& name, const std::u16string& container_class) {
  auto f = std::make_unique<CMapiFolder>();
  f->props.SetString(PidTagDisplayName, name);
  if (!container_class.empty()) f->props.SetString(PidTagContainerClass, container_class);
  f->parent = this;
  f->store = store;
  children.push_back(std::move(f));
  return children.back().get();
}

CMapiStore::CMapiStore() : root(std::make_unique<CMapiFolder>()) {
  root->store = this;
  root->props.SetString(PidTagDisplayName, u"Top of Personal Folders");
}
CMapiStore::~CMapiStore() {
  if (backend) {
    std::string ignored;
    backend->Close(&ignored);
  }
}
CMapiFolder* CMapiStore::FindFolder(const std::u16string& path) const {
  CMapiFolder* f = root.get();
  size_t start = 0;
  while (f && start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    if (end > start) f = f->FindChild(path.substr(start, end - start));
    start = end + 1;
  }
  return f;
}

static PstBackendFactory g_PstBackendFactory = nullptr;
void SetPstBackendFactory(PstBackendFactory factory) { g_PstBackendFactory = factory; }
PstBackendFactory GetPstBackendFactory() { return g_PstBackendFactory; }

// ---- time --------------------------------------------------------------------
constexpr double kDateUnixEpoch = static_cast<double>(kOleDayOf1970);

uint64_t MapiNowFiletime() { return CurrentFiletime(); }
uint64_t MapiDateToFiletime(double date) {
  if (!std::isfinite(date)) return 0;
  // A DATE's fraction counts away from zero for negative days (-1.25 is
  // 1899-12-29 06:00), so split day and time before converting.
  double day = std::trunc(date);
  double frac = std::fabs(date - day);
  double seconds = (day - kDateUnixEpoch) * 86400.0 + frac * 86400.0;
  double ticks = seconds * 1e7 + static_cast<double>(kFiletimeUnixEpoch);
  if (ticks < 0 || ticks > 9.0e18) return 0;
  return static_cast<uint64_t>(std::llround(ticks / 10000.0)) * 10000ull;  // whole milliseconds
}
double MapiFiletimeToDate(uint64_t filetime) {
  double seconds = (static_cast<double>(filetime) - static_cast<double>(kFiletimeUnixEpoch)) / 1e7;
  double days = seconds / 86400.0 + kDateUnixEpoch;
  if (days >= 0) return days;
  double day = std::floor(days);
  return day - (days - day);  // negative DATE: fraction counts away from zero
}
