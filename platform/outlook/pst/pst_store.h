// The messaging layer of a Unicode PST: the message store, folders with
// their hierarchy, contents and associated-contents tables, messages with
// recipients, attachments and embedded messages, and named properties.
//
// Every call that changes the file (CreateFolder, AddMessage, ...) ends with
// a commit: when it returns, the file on disk shows the change and opens in
// any reader. Properties travel as PropMap (see pst_ltp.h); named properties
// must be mapped to ids first with NamedPropId. Throws PstError on damage or
// a failed write; a failed call leaves the file as of the last completed one
// and the store goes on from there (nothing of the failed change is written
// later, with the next change or on closing).
#pragma once
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/outlook/pst/pst_ltp.h"

namespace pst {

// Well-known property tags the engine itself reads or writes.
namespace tags {
constexpr uint32_t kImportance = 0x00170003;
constexpr uint32_t kMessageClass = 0x001A001F;
constexpr uint32_t kSubject = 0x0037001F;
constexpr uint32_t kSentRepresentingName = 0x0042001F;
constexpr uint32_t kDisplayTo = 0x0E04001F;
constexpr uint32_t kDisplayCc = 0x0E03001F;
constexpr uint32_t kDisplayBcc = 0x0E02001F;
constexpr uint32_t kMessageDeliveryTime = 0x0E060040;
constexpr uint32_t kMessageFlags = 0x0E070003;
constexpr uint32_t kMessageSize = 0x0E080003;
constexpr uint32_t kMessageStatus = 0x0E170003;
constexpr uint32_t kAttachSize = 0x0E200003;
constexpr uint32_t kRecipientType = 0x0C150003;
constexpr uint32_t kRecordKey = 0x0FF90102;
constexpr uint32_t kObjectType = 0x0FFE0003;
constexpr uint32_t kDisplayName = 0x3001001F;
constexpr uint32_t kAddressType = 0x3002001F;
constexpr uint32_t kEmailAddress = 0x3003001F;
constexpr uint32_t kCreationTime = 0x30070040;
constexpr uint32_t kLastModificationTime = 0x30080040;
constexpr uint32_t kSearchKey = 0x300B0102;
constexpr uint32_t kRowid = 0x30000003;
constexpr uint32_t kContentCount = 0x36020003;
constexpr uint32_t kContentUnreadCount = 0x36030003;
constexpr uint32_t kSubfolders = 0x360A000B;
constexpr uint32_t kContainerClass = 0x3613001F;
constexpr uint32_t kAssocContentCount = 0x36170003;
constexpr uint32_t kAttachDataBinary = 0x37010102;
constexpr uint32_t kAttachDataObject = 0x3701000D;
constexpr uint32_t kAttachFilename = 0x3704001F;
constexpr uint32_t kAttachMethod = 0x37050003;
constexpr uint32_t kAttachLongFilename = 0x3707001F;
constexpr uint32_t kRenderingPosition = 0x370B0003;
constexpr uint32_t kLtpRowId = 0x67F20003;
constexpr uint32_t kLtpRowVer = 0x67F30003;
constexpr uint32_t kBody = 0x1000001F;
constexpr uint32_t kBodyHtml = 0x10130102;
constexpr uint32_t kRtfCompressed = 0x10090102;
}  // namespace tags

struct Message;

struct Attachment {
  PropMap props;                      // data in kAttachDataBinary for by-value
  std::shared_ptr<Message> embedded;  // set for an embedded message
};

struct Message {
  PropMap props;
  std::vector<PropMap> recipients;
  std::vector<Attachment> attachments;
};

// A named property: a property set and either a numeric id or a name.
struct NamedProp {
  std::array<uint8_t, 16> guid{};
  bool is_string = false;
  uint32_t lid = 0;
  std::u16string name;
  bool operator<(const NamedProp& o) const;
};

struct FolderInfo {
  Nid nid = 0;
  Nid parent = 0;
  std::u16string name;
  std::u16string container_class;
  uint32_t content_count = 0;
  uint32_t assoc_count = 0;
  bool has_subfolders = false;
};

class PstStore {
 public:
  // Creates a new store file with the display name and the folders every
  // store has ("Top of Personal Folders", "Deleted Items", "Search Root").
  static std::unique_ptr<PstStore> Create(const std::string& path, const std::u16string& display_name,
                                          Crypt crypt = Crypt::None);
  static std::unique_ptr<PstStore> Open(const std::string& path, bool writable);
  ~PstStore();

  std::u16string DisplayName() const;
  Nid RootFolder() const { return kNidRootFolder; }
  Nid IpmSubtree() const { return ipm_subtree_; }
  Nid DeletedItems() const { return deleted_items_; }
  Nid SearchRoot() const { return search_root_; }

  FolderInfo Folder(Nid folder);
  std::vector<FolderInfo> SubFolders(Nid folder);
  // Finds a folder by a path below the top of the store: "a\b" (or with a
  // leading "\\<display name>\"). Names compare without regard to case.
  bool FindFolder(const std::u16string& path, Nid& out);
  // Creates a folder below parent and commits.
  Nid CreateFolder(Nid parent, const std::u16string& name, const std::u16string& container_class = u"");

  // Items of a folder (contents table order); associated items separately.
  std::vector<Nid> Messages(Nid folder, bool associated = false);
  Message ReadMessage(Nid message);
  // The text of the named property `name` on each item of the folder that
  // carries it, in contents table order (items without it are left out).
  // Reads only that property of each item. Empty when the store's name map
  // has never held the name.
  std::vector<std::u16string> MessageTexts(Nid folder, const NamedProp& name);
  // Adds a message (or an associated item) to folder and commits.
  Nid AddMessage(Nid folder, const Message& message, bool associated = false);

  // Replaces a message of folder with new content under the same id and
  // commits.
  void ReplaceMessage(Nid folder, Nid message, const Message& content);

  // Id (0x8000 and up) of a named property; a new name is added to the
  // store's map, written with the next change.
  uint16_t NamedPropId(const NamedProp& name);
  std::vector<std::pair<NamedProp, uint16_t>> NamedProps() const;

  const Ndb& ndb() const { return *ndb_; }
  uint64_t FileSize() const;

  struct FolderState;

 private:
  PstStore();
  void InitNew(const std::u16string& display_name);
  void LoadExisting();
  FolderState& State(Nid folder);
  void StoreFolderPc(FolderState& f);
  void UpdateHierarchyRow(FolderState& f);
  void StoreNameMap();
  void Commit();
  // Runs one change of the file (a folder or an item); see Change in the .cpp.
  template <class Fn>
  decltype(auto) Change(Fn&& change);
  void ForgetFailedChange();
  Nid CreateFolderNow(Nid parent, const std::u16string& name, const std::u16string& container_class);
  Nid AddMessageNow(Nid folder, const Message& message, bool associated);
  void ReplaceMessageNow(Nid folder, Nid message, const Message& content);
  Nid WriteMessageObject(const Message& m, Nid nid, SubnodeEntry* as_subnode, uint32_t& size_out,
                         PropMap* stored_props = nullptr);

  std::unique_ptr<Ndb> ndb_;
  std::map<Nid, std::unique_ptr<FolderState>> folders_;
  std::array<uint8_t, 16> record_key_{};
  Nid ipm_subtree_ = 0, deleted_items_ = 0, search_root_ = 0;
  std::vector<TableColumn> hierarchy_cols_, contents_cols_, assoc_cols_, recipient_cols_, attachment_cols_;
  std::map<NamedProp, uint16_t> named_;
  bool named_dirty_ = false;
  uint32_t row_version_ = 1;
};

}  // namespace pst
