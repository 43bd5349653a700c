// The in-memory MAPI model under the Redemption stand-in: property values
// and bags, recipients, attachments (bytes or embedded messages), messages,
// folders and stores. The writers (MSG, HTML, PST) read it; EML import and
// the Redemption setters fill it. No files are touched here except through
// CMapiByteSource::FromFile, which reads an attachment's file when a writer
// asks for its bytes.
//
// Settled (the PST engine builds on it): CMapiValue, CMapiNamedProp,
// CMapiPropBag, CMapiRecipient, CMapiAttachment, CMapiByteSource,
// CMapiMessage, CMapiFolder, CMapiStore, CMapiStoreBackend and the size
// limit. Members may be added; none is removed or changes meaning.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "platform/outlook/mapi_tags.h"

// A value larger than this cannot be held by a MSG or PST property (their
// size fields are 32-bit and Outlook refuses 2 GiB and more).
constexpr uint64_t kMapiMaxValueSize = 0x7FFFFFFFull;

// One property value. `type` is a PT_* constant; the member that holds the
// value depends on it:
//   PT_SHORT, PT_LONG, PT_I8, PT_BOOLEAN (0/1), PT_ERROR, PT_SYSTIME
//     (FILETIME as 100 ns since 1601, UTC), PT_CURRENCY -> i
//   PT_FLOAT, PT_DOUBLE, PT_APPTIME -> d
//   PT_UNICODE -> str (no terminating NUL)
//   PT_STRING8 (bytes in the message code page), PT_BINARY,
//   PT_CLSID (16 bytes) -> bin
//   PT_MV_UNICODE -> mv_str;  PT_MV_BINARY, PT_MV_CLSID -> mv_bin
//   PT_MV_SHORT, PT_MV_LONG, PT_MV_I8, PT_MV_SYSTIME -> mv_int
struct CMapiValue {
  uint16_t type = PT_NULL;
  int64_t i = 0;
  double d = 0;
  std::u16string str;
  std::vector<uint8_t> bin;
  std::vector<std::u16string> mv_str;
  std::vector<std::vector<uint8_t>> mv_bin;
  std::vector<int64_t> mv_int;

  static CMapiValue Short(int16_t v);
  static CMapiValue Long(int32_t v);
  static CMapiValue I8(int64_t v);
  static CMapiValue Bool(bool v);
  static CMapiValue Double(double v);
  static CMapiValue Time(uint64_t filetime);
  static CMapiValue String(std::u16string v);
  static CMapiValue Binary(std::vector<uint8_t> v);
  static CMapiValue Guid(const MapiGuid& v);
  static CMapiValue MvString(std::vector<std::u16string> v);
  static CMapiValue MvBinary(std::vector<std::vector<uint8_t>> v);
  static CMapiValue MvLong(std::vector<int32_t> v);

  // True when the value's member agrees with `type` (for the writers).
  bool IsMultiValued() const { return (type & MV_FLAG) != 0; }
  // Byte size of the value as MSG/PST store it (strings as UTF-16 without
  // terminator; fixed types their width; multi-valued the sum of the items).
  uint64_t DataSize() const;
};

// The name of a named property: property set plus numeric id or string.
struct CMapiNamedProp {
  MapiGuid guid;
  bool is_string = false;
  uint32_t lid = 0;          // when !is_string
  std::u16string name;       // when is_string
  static CMapiNamedProp FromTag(const CMapiNamedTag& tag);
  friend bool operator<(const CMapiNamedProp& a, const CMapiNamedProp& b);
  friend bool operator==(const CMapiNamedProp& a, const CMapiNamedProp& b);
};

// The properties of one object. Ordinary properties (ids below 0x8000) are
// keyed by id: setting a tag replaces any value of that id whatever its
// type. Named properties are keyed by their name; the id they get is chosen
// by each writer (MSG: per file, PST: per store).
class CMapiPropBag {
 public:
  // Ordinary properties. The value's type is taken from the tag unless the
  // tag says PT_UNSPECIFIED. Ids of 0x8000 and above are refused (false).
  bool Set(uint32_t tag, CMapiValue value);
  // The value of that id when its type agrees with the tag's (any type for
  // PT_UNSPECIFIED); else null.
  const CMapiValue* Get(uint32_t tag) const;
  bool Has(uint32_t tag) const { return Get(tag) != nullptr; }
  void Remove(uint32_t tag);

  void SetNamed(const CMapiNamedProp& name, CMapiValue value);
  void SetNamed(const CMapiNamedTag& tag, CMapiValue value);
  const CMapiValue* GetNamed(const CMapiNamedProp& name) const;
  const CMapiValue* GetNamed(const CMapiNamedTag& tag) const;
  void RemoveNamed(const CMapiNamedTag& tag);

  // Typed shortcuts; getters return the default when the value is absent.
  void SetString(uint32_t tag, std::u16string v) { Set(tag, CMapiValue::String(std::move(v))); }
  void SetLong(uint32_t tag, int32_t v) { Set(tag, CMapiValue::Long(v)); }
  void SetBool(uint32_t tag, bool v) { Set(tag, CMapiValue::Bool(v)); }
  void SetTime(uint32_t tag, uint64_t filetime) { Set(tag, CMapiValue::Time(filetime)); }
  void SetBinary(uint32_t tag, std::vector<uint8_t> v) { Set(tag, CMapiValue::Binary(std::move(v))); }
  std::u16string GetString(uint32_t tag) const;
  int32_t GetLong(uint32_t tag, int32_t def = 0) const;
  bool GetBool(uint32_t tag, bool def = false) const;
  uint64_t GetTime(uint32_t tag) const;  // 0 when absent
  std::u16string GetNamedString(const CMapiNamedTag& tag) const;

  const std::map<uint16_t, CMapiValue>& Tagged() const { return tagged_; }
  const std::map<CMapiNamedProp, CMapiValue>& Named() const { return named_; }
  bool Empty() const { return tagged_.empty() && named_.empty(); }

 private:
  std::map<uint16_t, CMapiValue> tagged_;
  std::map<CMapiNamedProp, CMapiValue> named_;
};

// The bytes of an attachment: held in memory or read from a file when a
// writer needs them, so that a large attachment is not copied on Add.
class CMapiByteSource {
 public:
  virtual ~CMapiByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Reads count bytes at offset; false on a short read or an I/O error.
  virtual bool ReadAt(uint64_t offset, void* buffer, size_t count) const = 0;
  // All bytes; false when they cannot be read or exceed kMapiMaxValueSize.
  bool ReadAll(std::vector<uint8_t>* out) const;

  static std::shared_ptr<CMapiByteSource> FromBytes(std::vector<uint8_t> bytes);
  // The file's size is taken now; its bytes are read on demand. Null when
  // the file cannot be opened or is not a regular file.
  static std::shared_ptr<CMapiByteSource> FromFile(const std::string& path_utf8);
};

// A recipient row: PidTagRecipientType, PidTagDisplayName,
// PidTagEmailAddress, PidTagAddressType and what else the writer adds.
struct CMapiRecipient {
  CMapiPropBag props;
  // A recipient with the usual row properties (SMTP adds PidTagSmtpAddress;
  // a one-off entry id and search key are filled in too).
  static CMapiRecipient Make(int32_t type, const std::u16string& display_name,
                             const std::u16string& address, const std::u16string& address_type);
  int32_t Type() const { return props.GetLong(PidTagRecipientType, MAPI_TO); }
  std::u16string DisplayName() const { return props.GetString(PidTagDisplayName); }
  std::u16string Address() const { return props.GetString(PidTagEmailAddress); }
  std::u16string AddressType() const { return props.GetString(PidTagAddressType); }
};

class CMapiMessage;

// An attachment: by value (PidTagAttachMethod 1, bytes in `data`) or an
// embedded message (method 5, `embedded`). The bytes are never in the bag:
// writers emit PidTagAttachDataBinary from `data` and PidTagAttachSize from
// what they write.
struct CMapiAttachment {
  CMapiPropBag props;
  std::shared_ptr<CMapiByteSource> data;
  std::unique_ptr<CMapiMessage> embedded;

  CMapiAttachment();
  ~CMapiAttachment();
  CMapiAttachment(CMapiAttachment&&) noexcept;
  CMapiAttachment& operator=(CMapiAttachment&&) noexcept;
  CMapiAttachment Clone() const;

  bool IsEmbeddedMessage() const { return embedded != nullptr; }
  std::u16string FileName() const;  // long file name, else short, else display name
  uint64_t DataSize() const { return data ? data->Size() : 0; }
};

// One item of any type; the type is its message class (PidTagMessageClass).
class CMapiMessage {
 public:
  CMapiPropBag props;
  std::vector<CMapiRecipient> recipients;
  std::vector<CMapiAttachment> attachments;
  // Set by a store backend once the message is in its store (0 = not yet).
  uint64_t backend_id = 0;

  std::u16string MessageClass() const { return props.GetString(PidTagMessageClass); }
  std::u16string Subject() const { return props.GetString(PidTagSubject); }
  // Sets PidTagSubject and, derived from it as a message store would,
  // PidTagSubjectPrefix ("RE: " and the like) and PidTagNormalizedSubject.
  void SetSubject(const std::u16string& subject);
  // PidTagDisplayTo/Cc/Bcc from the recipients ("; "-separated names).
  void UpdateDisplayRecipients();
  CMapiMessage Clone() const;
};

// Whether message class `cls` is `prefix` or one of its subclasses
// ("IPM.Note.SMIME" is an "IPM.Note"); ASCII letters match in either case.
bool MessageClassIs(const std::u16string& cls, const std::u16string& prefix);

// The largest size of one attachment's bytes or one embedded message tree
// that the writers accept; anything at or above kMapiMaxValueSize fails.
bool MapiAttachmentSizeAllowed(uint64_t size_in_bytes);

class CMapiStore;

// A folder: name and container class ("IPF.Note", "IPF.Contact", ...) in
// its bag (PidTagDisplayName, PidTagContainerClass), sub-folders, and, in a
// store without a backend, its messages.
class CMapiFolder {
 public:
  CMapiPropBag props;
  CMapiFolder* parent = nullptr;
  CMapiStore* store = nullptr;
  std::vector<std::unique_ptr<CMapiFolder>> children;
  std::vector<std::unique_ptr<CMapiMessage>> messages;  // only without a backend
  uint64_t backend_id = 0;  // the backend's id of the folder (a PST node id)

  std::u16string Name() const { return props.GetString(PidTagDisplayName); }
  std::u16string ContainerClass() const { return props.GetString(PidTagContainerClass); }
  // The sub-folder of that name (case-insensitive, as Outlook compares
  // folder names), or null.
  CMapiFolder* FindChild(const std::u16string& name) const;
  // Appends a sub-folder in memory only (a backend is told by the caller).
  CMapiFolder* AddChildInMemory(const std::u16string& name, const std::u16string& container_class);
};

// Where a store keeps its folders and messages. The PST engine implements
// it; a store without a backend keeps everything in memory (tests, and
// items of a session that has no store). Every call returns false with a
// reason in *error on failure and leaves the file as it was before the call
// (what was written by earlier calls stays readable).
class CMapiStoreBackend {
 public:
  virtual ~CMapiStoreBackend() = default;
  // Fills store.root (name, backend_id, sub-folders) with the folder tree in
  // the file, replacing what store.root held. The handles call it once on
  // the store just opened and, when another program may have added folders,
  // on a scratch store whose new folders they merge into the live tree, so
  // folder objects in use are never destroyed.
  virtual bool LoadFolderTree(CMapiStore& store, std::string* error) = 0;
  // Creates `folder` (already linked under `parent` in memory, with name
  // and container class) in the file and sets folder.backend_id.
  virtual bool CreateFolder(CMapiFolder& parent, CMapiFolder& folder, std::string* error) = 0;
  // Writes the message into the folder: a new one when message.backend_id
  // is 0 (then it is set), else replacing that message. On return the
  // message is in the file.
  virtual bool SaveMessage(CMapiFolder& folder, CMapiMessage& message, std::string* error) = 0;
  // Number of messages in the folder's contents table, in *count. A table
  // that cannot be read is a failure, never a count of 0.
  virtual bool CountMessages(const CMapiFolder& folder, int64_t* count, std::string* error) = 0;
  // The text of the named property `tag` on each message of the folder that
  // carries it, in *values (messages without it are left out). A contents
  // table or message that cannot be read is a failure, never fewer values.
  // A backend that cannot read its messages' properties fails (the default).
  virtual bool ReadMessageTexts(const CMapiFolder& folder, const CMapiNamedTag& tag,
                                std::vector<std::u16string>* values, std::string* error) {
    (void)folder, (void)tag, (void)values;
    if (error) *error = "this store cannot read the properties of its items";
    return false;
  }
  // Writes what is pending and closes the file; later calls fail.
  virtual bool Close(std::string* error) = 0;
};

// A message store: display name, the folder the user sees as its top
// ("Top of Personal Folders" in a PST) and an optional backend.
class CMapiStore {
 public:
  CMapiStore();
  ~CMapiStore();
  std::u16string display_name;
  std::string path_utf8;  // the PST file, or empty
  std::unique_ptr<CMapiFolder> root;
  std::unique_ptr<CMapiStoreBackend> backend;

  // The folder at a "\"-separated path below root ("Inbox\Sub"), or null.
  CMapiFolder* FindFolder(const std::u16string& path) const;
};

// How a PST file becomes a store backend. The PST engine installs its
// factory (SetPstBackendFactory) when the program starts; until then
// opening a PST store fails with a clear reason. `create`: make a new file
// (an existing one is opened). Null with *error on failure.
using PstBackendFactory = std::unique_ptr<CMapiStoreBackend> (*)(
    const std::string& path_utf8, const std::u16string& display_name, std::string* error);
void SetPstBackendFactory(PstBackendFactory factory);
PstBackendFactory GetPstBackendFactory();

// FILETIME helpers for the model (UTC).
uint64_t MapiNowFiletime();
// OLE automation DATE (days since 1899-12-30, as given, no time zone change)
// to FILETIME; dates before 1601 give 0.
uint64_t MapiDateToFiletime(double date);
double MapiFiletimeToDate(uint64_t filetime);
