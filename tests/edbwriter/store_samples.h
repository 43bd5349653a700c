// The Exchange store samples: what each named store database holds, as plain
// data that the store, preview and export tests compare with what they read.
// The test-database writer turns the same data into the files (make-edb
// store-2007-private ...); tests include only this header and link
// tw_edbwriter.
//
// One description serves all three layouts. Each layout stores what it can
// hold of it (the 2013 layout keeps no bodies or attachments, for example);
// the notes at each field say where a value lives in each layout.
//
// ------------------------------------------------------------------ tables
// Column names are property tags (type letter + lower-case hex identifier).
// Column types as written: S text (12, code page 1200; "MS" multi-valued),
// T date (5 currency, FILETIME little-endian), Q id (5 currency, the id's 8
// bytes big-endian), N bytes (9 binary; 11 long binary for N1009, N1013,
// N3701 and the multi-valued MN81d8 / MN81e9), L 32-bit (4), B boolean (1).
// Every table's column 0 is "RowId" (a 32-bit counter no reader maps), so no
// mapped column sits at index 0. Ids and keys: Int64ValueToHex with byte
// order 'b' of the 8 stored bytes gives the hex texts below.
//
// 2007 layout (Exchange 5.5-2007), private and public:
//   "Mailbox"       Q6764 mailbox number, S3001 display name, S6773 owner
//                   (private only; numbers render as 3 hex digits: "1a4")
//   "Folders"       Q6748 folder id ("1" + 14 hex digits), Q6749 parent id,
//                   Q6764 mailbox number, S3001 name, S3613 container class,
//                   S6707 path ("/Top of Information Store/Inbox/..."; the
//                   root has "/", plus "/NON_IPM_SUBTREE" and a search folder
//                   "/NON_IPM_SUBTREE/Finder/..." that the tree never shows;
//                   a public store's folders carry mailbox number 1)
//   "Msg"           every message of every mailbox: the 103 columns of the
//                   2007 message map; N67b0 key (8 bytes), N67b3 the item's
//                   attachment keys (8 bytes each, concatenated), S7d the
//                   transport headers (always a long value), N67b4 / N67b5
//                   recipient and sender blobs (UTF-16LE text as bytes),
//                   MN81d8 distribution-list members (one-off entry ids)
//   "Attachment"    carries the catalog callback "JCB.DLL!EcJcbAttachCallback";
//                   Q3f88 attachment key, S3001 file name, S3704 short name
//                   (its first 12 characters; both absent for an empty name),
//                   N3701 data (long value when above 1 KiB)
//   "1-<HEX>"       one per folder that holds items, HEX = FolderIdToTableName
//                   of the folder id (the 14 digits after the leading "1",
//                   leading zeros dropped, upper case): N67b0, S42, S4031,
//                   N67bd, N67b9, N67ba, N67be, S1a, S1000 (only the body-cache
//                   item), Se1d, S3d, Be1b, Le23 (row position), T39, Te06, T3007
//
// 2010 layout, private (mailbox number n in decimal in the table names):
//   "Mailbox"       Q6764, S3001, S6773
//   "Folders-<n>"   Q6748, Q6749 (top-level folders: the mailbox number),
//                   Q6764, S3001, S3613; first an unnamed root (parent 0) and
//                   "Finder" and "Restriction" under it, none of them shown
//   "MsgHeader-<n>" Q6748, N67b0, Se1d, S3d, S70, S1a, Be1b, Te06, T3007, T39, S42
//   "Body-<n>"      the 122 columns of the message map. One row per item with
//                   L3705 = 0, N65f9 = the item's key, N67b3 = the item's key
//                   followed by its attachment ids (always longer than 14 hex
//                   digits); one row per attachment with L3705 = 1, N65f9 =
//                   the attachment id, S3001 / S3707 names, N3701 data.
//                   Inline texts and HTML above 64 bytes (S1000, N1013,
//                   Se1d, S70 and the item-type texts) are LZXPRESS-compressed;
//                   values above 1 KiB are long values; S7d is inline.
// 2010 layout, public (format revision 17, ids in ExchangeIdToText's split
// form "1-1A2B"): "Folders" (top-level parent id 0), and per folder with
// items "MsgHeader-<id>" and "Body-<id>" with <id> the split-form folder id.
//
// 2013 layout, private (mailbox number n as "%d"):
//   "Mailbox"       MailboxNumber (4), DisplayName, MailboxOwnerDisplayName
//   "Folder_<n>"    FolderId (9, 26 bytes), ParentFolderId, DisplayName,
//                   ContainerClass; record 0 is the unnamed root whose parent
//                   is 26 zero bytes; top-level folders name it as parent
//   "Message_<n>"   MessageDocumentId (4), FolderId, MessageClass,
//                   SubobjectsBlob (11, never filled), DisplayTo (text: the To
//                   display names joined with "; "), HasAttachments (1),
//                   DateReceived, DateSent (8, FILETIME), RecipientList (12:
//                   the sender as "Name <address>"), NativeBody (11: the plain
//                   body as UTF-8 bytes). Mailbox 1's table has RecipientList
//                   before NativeBody, mailbox 2's the reverse order.
// 2013 layout, public: "Folder_public_folder" and "Message_public_folder"
// with the public tree; the scan shows none of it (only "ExPublic Folder").
// What the 2013 list shows comes from these columns only: its "Subject" is
// the DisplayTo text (SubobjectsBlob, the prefix slot, is empty), its
// "From" the text of whichever of RecipientList / NativeBody comes later in
// the table (mailbox 1: NativeBody's bytes as the bridge's ByteToString
// renders them, empty when the item has no plain body; mailbox 2: the
// RecipientList text), its "Date" the UTC text of DateReceived. Every item
// of the samples has a To recipient, or a plain body and a sender address,
// so none drops out of the 2013 list for lack of texts.
//
// Tree order: 2010 and 2013 show siblings in record order (the order of
// `children`); 2007 sorts each mailbox's folder paths without regard to
// case, so its siblings show in name order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tw_store_samples {

enum class StoreLayout { k2007, k2010, k2013 };

// The layout word the open dialog uses: "2007", "2010", "2013".
const char* LayoutWord(StoreLayout layout);

struct Person {
  std::u16string name;     // display name, may hold a comma
  std::u16string address;  // SMTP address, no angle brackets
};

// One distribution-list member, stored as a one-off entry id (MS-OXCDATA
// 2.2.5.1, Unicode strings) in MN81d8 (2007) and MN81e9 (2010).
struct ListMember {
  std::u16string name;
  std::u16string address_type;  // "SMTP"
  std::u16string address;
};
// The one-off entry id bytes of a member, as stored.
std::string OneOffEntryId(const ListMember& member);

struct Body {
  std::u16string text;  // S1000; empty: no value
  std::string html;     // N1013 bytes (UTF-8); empty: no value
  std::string rtf;      // the RTF text; N1009 holds CompressRtf of it; empty: no value
  // 2007 only: the text the item's per-folder row holds in S1000 (the body
  // cache the listing keeps); set for the item that has no body in "Msg".
  std::u16string folder_cache_text;
};

struct Attachment {
  std::u16string name;        // S3001 (2010: S3707 the same; 2007: S3704 its first 12 characters)
  std::string bytes;          // N3701
  uint64_t id = 0;            // 2007 Q3f88, 2010 N65f9 of the attachment row
};

// One property of an item-type field that has no field of its own below
// (contact, appointment, task fields), by its column name.
struct Property {
  enum class Type { kText, kTime, kLong, kMultiText };
  std::string column;          // "S3a06", "T818f", "L813a", "MS80db"
  Type type = Type::kText;
  std::u16string text;         // kText
  uint64_t time = 0;           // kTime: FILETIME
  int32_t number = 0;          // kLong
  std::vector<std::u16string> texts;  // kMultiText
};

struct Item {
  // The item list's "Type" word ("mail", "contact", "distlist",
  // "appointment", "activity", "task", "rss", "notes") or the class itself.
  std::string kind;
  std::u16string message_class;  // S1a / MessageClass
  bool hidden = false;           // a hidden class: never listed
  uint64_t key = 0;              // N67b0 (16 hex digits); 2013: MessageDocumentId = key & 0x7fffffff
  std::u16string subject_prefix; // S3d ("RE: ")
  std::u16string subject;        // Se1d, the subject without prefix; S70 holds prefix + subject
  Person sender;                 // S42 name, S4031 address
  std::vector<Person> to, cc, bcc;
  Person reply_to;               // only in the transport headers; empty name: none
  std::u16string transport_headers;  // S7d, made from the fields above (MakeTransportHeaders)
  uint64_t date = 0;             // FILETIME: T39, Te06, T3007 (2013: DateReceived, DateSent)
  std::string date_utc;          // "Mon,DD YYYY HH:MM:SS", the UTC text of `date`
  Body body;
  std::vector<Attachment> attachments;
  std::vector<Property> properties;
  std::vector<ListMember> members;
  // The item's record: 2007 its record number in "Msg" (the list's "S.No"),
  // 2010 the number of its own row in its "Body-" table, 2013 its row in
  // "Message_<n>"; -1 when the sample has no such record (damaged samples).
  int32_t record = -1;

  bool HasAttachments() const { return !attachments.empty(); }  // Be1b / HasAttachments
  // Prefix + subject: the list's "Subject" in the 2007 and 2010 layouts.
  std::u16string FullSubject() const { return subject_prefix + subject; }
  const Property* Find(const std::string& column) const;
};

struct Folder {
  std::u16string name;             // S3001 / DisplayName as stored
  std::u16string container_class;  // S3613 / ContainerClass
  int depth = 1;                   // 1 = directly under the mailbox
  uint64_t id = 0;                 // Q6748 (2013: FolderId = FolderIdBytes2013(mailbox number, id))
  std::vector<Folder> children;    // in record order
  std::vector<Item> items;         // in record order, hidden ones included

  // The tree's folder kind: "calendar", "journal", "contact", "task",
  // "note", "Folder", or the class itself.
  std::string Kind() const;
  // The text the tree shows in a layout (2010 and 2013 turn "Public Folder"
  // into "Public_Folder").
  std::u16string ShownName(StoreLayout layout) const;
  // Items the list shows (hidden ones left out), in record order.
  std::vector<const Item*> ListedItems() const;
};

struct Mailbox {
  std::u16string display_name;  // S3001 / DisplayName ("," shows as "_")
  std::u16string owner;         // S6773 / MailboxOwnerDisplayName
  uint64_t number = 0;          // Q6764 / MailboxNumber
  std::vector<Folder> folders;  // top-level folders (depth 1) in record order
  bool is_public = false;       // the "ExPublic Folder" of a public store

  // The mailbox's number text as the store keeps it: 2007 and 2010 the hex
  // text ("1a4"), 2013 the decimal text ("101"); "public_folder" for a
  // public store's mailbox.
  std::string NumberText(StoreLayout layout) const;
  std::u16string ShownName() const;  // display name with "," as "_"
};

struct Store {
  std::string sample;      // "store-2010-private"
  StoreLayout layout = StoreLayout::k2010;
  bool is_public = false;
  uint32_t format_revision = 0;  // the file header's revision (0x11 = 17)
  uint32_t page_size = 0;
  // Private: the "Mailbox" table's rows. Public: one mailbox "ExPublic
  // Folder" (number text "public_folder") whose folders are the public tree
  // (empty in the 2013 layout: its public folders are never shown).
  std::vector<Mailbox> mailboxes;
  // Damaged samples: what is damaged and what the store should show of it.
  std::string note;
};

// The named samples with a description: the six undamaged stores
// ("store-2007-private", "store-2007-public", "store-2010-private",
// "store-2010-public", "store-2013-private", "store-2013-public") and the
// damaged ones, each described as the store should show it. Throws
// std::invalid_argument for any other name.
const Store& StoreSample(const std::string& name);
std::vector<std::string> StoreSampleNames();

// ---------------------------------------------------------------- helpers
// The transport-header text the samples store in S7d for an item: lines of
// "Name: value" ending in "\r\n" (Received, Date, From, Reply-To before To,
// To, Cc, Bcc, Subject, MIME-Version, Content-Type), an empty line last. Names are quoted when
// they hold a comma; addresses in angle brackets.
std::u16string MakeTransportHeaders(const Item& item);
// "Name <address>" texts joined with "; ".
std::u16string JoinPeople(const std::vector<Person>& people);
// "Mon,DD YYYY HH:MM:SS" (UTC) of a FILETIME, the form the reader's date
// conversion starts from.
std::string FiletimeUtcText(uint64_t filetime);
// The 26-byte 2013 FolderId of a folder id (0: 26 zero bytes).
std::string FolderIdBytes2013(uint64_t mailbox_number, uint64_t id);
// ExchangeIdToText's split form at revision 17 ("1-1A2B") of an id.
std::string SplitIdText(uint64_t id);

// All folders of a mailbox, depth first, parents before children.
std::vector<const Folder*> AllFolders(const Mailbox& mailbox);
// Finds a folder by its stored name (first match, depth first); null when
// none. Folder names are unique within each mailbox of the samples.
const Folder* FindFolder(const Mailbox& mailbox, const std::u16string& name);

}  // namespace tw_store_samples
