// The Redemption objects the exporters call, standing on the in-memory MAPI
// model (mapi_model.h): a session with PST stores, folders, item
// collections, items of every type, attachments. Each wrapper is a handle
// (like a COM smart pointer): an empty handle raises E_POINTER on any call,
// and every failure is raised as _com_error with the wrapper's IID.
// Which MAPI property each setter writes is fixed in rdo_setters.cpp.
//
// Writers behind the calls: Save of an item made by CreateMsgFileItem writes
// a Unicode .msg file (msg_writer.h); Save of an item in a PST folder hands
// it to the store's backend; SaveAsFile(path, 5) writes HTML
// (html_writer.h); ImportEmlFile reads RFC 822 through GMime (eml_import.h).
#pragma once
#include <memory>
#include <string>
#include <vector>
#include "platform/outlook/com.h"
#include "platform/outlook/mapi_model.h"

struct CRdoSessionState;
struct CRdoItemState;
struct CRdoFolderState;

// Item kinds of IRdoItemsWrap::Add (Outlook's OlItemType numbers).
enum RdoItemKind : int32_t {
  olMailItem = 0, olAppointmentItem = 1, olContactItem = 2, olTaskItem = 3,
  olJournalItem = 4, olNoteItem = 5, olPostItem = 6, olDistributionListItem = 7
};
// Formats of SaveAsFile / CreateMsgFileItem / ImportEmlFile.
enum RdoSaveFormat : int32_t { olTXT = 0, olRTF = 1, olMSG = 3, olHTML = 5, olMSGUnicode = 9, olRFC822 = 1024 };

class IRdoAttachmentsWrap;

class IRdoItemBaseWrap {
 public:
  static constexpr const char* kIid = "{CF7DE094-FF99-4700-B9EF-258A1D23B798}";
  IRdoItemBaseWrap() = default;
  explicit IRdoItemBaseWrap(std::shared_ptr<CRdoItemState> state) : state_(std::move(state)) {}
  explicit operator bool() const { return state_ != nullptr; }
  void Release() { state_.reset(); }

  // Commits the item: a .msg file item writes its file (to a temporary
  // name, then renamed); a store item goes to the store's backend, or
  // stays in its in-memory folder. Puts made after a Save are kept and
  // written by the next Save.
  void Save();

  // The model behind the handle (tests and writers); E_POINTER when empty.
  CMapiMessage& Message() const;
  const std::shared_ptr<CRdoItemState>& State() const { return state_; }

 protected:
  CRdoItemState& Require(const char* iid) const;
  std::shared_ptr<CRdoItemState> state_;
};

// The item interface every item offers (Redemption's RDOMail).
class IRdoMailWrap : public IRdoItemBaseWrap {
 public:
  static constexpr const char* kIid = "{D85047E0-7767-4D48-86B6-28BDB5728ABB}";
  using IRdoItemBaseWrap::IRdoItemBaseWrap;

  void PutSubject18(const CString& text);
  void PutSubject40(const CString& text);
  void PutTextBody(const CString& text);
  // The text is HTML; it is kept as UTF-8 bytes with code page 65001.
  void PutHtmlBody(const CString& text);
  // The text is RTF, one character per byte as the exporters read it
  // (characters above 0xFF become \uN escapes); stored compressed.
  void PutRtfBody(const CString& text);
  void PutText32(const CString& text);
  void PutText105(const CString& text);
  void PutDate113(DATE date);
  void PutDate84(DATE date);
  void PutDate43(DATE date);
  void PutFlag111(long value);
  void PutFlag127(long value);
  // The key of the database item this item is exported from (our own
  // property, PidNameTarnwellSourceKey); IRdoItemsWrap::GetSourceKeys reads
  // it back.
  void PutSourceKey(const CString& key);
  // format 1024 (RFC 822): the file's headers, bodies, recipients and
  // attachments replace the item's; a file that cannot be read raises.
  void ImportEmlFile(const CString& path, const _variant_t& format);
  // The same import from the message's text in memory (no file).
  void ImportEmlText(const std::string& text, const _variant_t& format);
  // format 5 (HTML) writes the item as an HTML page; 3/9 (MSG) a .msg file.
  void SaveAsFile(const CString& path, const _variant_t& format);
  IRdoAttachmentsWrap GetAttachments();
};

class IRdoContactWrap : public IRdoMailWrap {
 public:
  static constexpr const char* kIid = "{DA18E730-205D-4CED-9E61-4DBBC35D2EE5}";
  using IRdoMailWrap::IRdoMailWrap;
  void PutBirthday(DATE date);
  void PutField254(const CString& text);
  void PutField226(const CString& text);
  void PutField232(const CString& text);
  void PutField400(const CString& text);
  void PutField193(const CString& text);
  void PutField266(const CString& text);
  void PutNamedProp81C2(const CString& text);
  void PutNamedProp81AF(const CString& text);
  void PutNamedProp81BA(const CString& text);
  void PutNamedProp81B9(const CString& text);
  void PutNamedProp8241(const CString& text);
  void PutNamedProp80A6(const CString& text);
  void PutNamedProp8097(const CString& text);
  void PutNamedProp80A5(const CString& text);
  void PutNamedProp808D(const CString& text);
  void PutGivenName(const CString& text);
  void PutMiddleName(const CString& text);
  void PutSurname(const CString& text);
  void PutCompanyName(const CString& text);
  void PutTitle(const CString& text);
  void PutHomeTelephoneNumber(const CString& text);
  void PutHome2TelephoneNumber(const CString& text);
  void PutBusinessTelephoneNumber(const CString& text);
  void PutBusiness2TelephoneNumber(const CString& text);
  void PutMobileTelephoneNumber(const CString& text);
  void PutRadioTelephoneNumber(const CString& text);
  void PutPrimaryFaxNumber(const CString& text);
  void PutPostalAddress(const CString& text);
  void PutBusinessFaxNumber(const CString& text);
  void PutBusinessHomePage(const CString& text);
  void PutStreetAddress(const CString& text);
  void PutStateOrProvince(const CString& text);
  void PutLocality(const CString& text);
  void PutCountry(const CString& text);
  void PutInitials(const CString& text);
  void PutHomeAddressStreet(const CString& text);
  void PutHomeAddressStateOrProvince(const CString& text);
  void PutHomeAddressCity(const CString& text);
  void PutHomeAddressCountry(const CString& text);
  void PutHomeAddressPostalCode(const CString& text);
  void PutDisplayNamePrefix(const CString& text);
  void PutNickname(const CString& text);
  void PutOfficeLocation(const CString& text);
  void PutDepartmentName(const CString& text);
  void PutGeneration(const CString& text);
  void PutProfession(const CString& text);
};

class IRdoTaskWrap : public IRdoMailWrap {
 public:
  static constexpr const char* kIid = "{19C7D2A9-DCF8-4459-A142-11AC87397917}";
  using IRdoMailWrap::IRdoMailWrap;
  void PutDueDate(DATE date);
  void PutDate203(DATE date);
  void PutFlag205(long value);
};

class IRdoActivityWrap : public IRdoMailWrap {
 public:
  static constexpr const char* kIid = "{82BD1792-2C5A-404F-895A-4B765B3FE344}";
  using IRdoMailWrap::IRdoMailWrap;
  void PutDate188(DATE date);
};

class IRdoAppointmentWrap : public IRdoMailWrap {
 public:
  static constexpr const char* kIid = "{4959BA11-F9D0-4E57-AA7E-125636EEE44A}";
  using IRdoMailWrap::IRdoMailWrap;
  void PutStartDate(DATE date);
  void PutEndDate(DATE date);
  void PutLocation(const CString& text);
};

class IRdoDistListWrap : public IRdoMailWrap {
 public:
  static constexpr const char* kIid = "{9995A36B-B5D7-4613-A6C7-3A245E74FFDF}";
  using IRdoMailWrap::IRdoMailWrap;
  void PutSubject177(const CString& text);
  // Adds a one-off member (name, address, address type).
  void AddMember(const CString& name, const CString& address, const CString& address_type);
};

class IRdoNoteWrap : public IRdoMailWrap {
 public:
  static constexpr const char* kIid = "{5BA25695-866B-4043-8387-5E523079EB9A}";
  using IRdoMailWrap::IRdoMailWrap;
};

// The typed views: the item when its message class is of that kind
// ("IPM.Contact" and "IPM.Contact.*" for contacts, ...), else empty.
// MailFromObject gives every item.
IRdoMailWrap MailFromObject(const IRdoItemBaseWrap& item);
IRdoContactWrap ContactFromObject(const IRdoItemBaseWrap& item);
IRdoAppointmentWrap AppointmentFromObject(const IRdoItemBaseWrap& item);
IRdoTaskWrap TaskFromObject(const IRdoItemBaseWrap& item);
IRdoNoteWrap NoteFromObject(const IRdoItemBaseWrap& item);
IRdoActivityWrap ActivityFromObject(const IRdoItemBaseWrap& item);
IRdoDistListWrap DistListFromObject(const IRdoItemBaseWrap& item);

class IRdoAttachmentsWrap {
 public:
  static constexpr const char* kIid = "{9ED8DA28-908D-4DA3-B7AC-8DF8587A9DD0}";
  IRdoAttachmentsWrap() = default;
  explicit IRdoAttachmentsWrap(std::shared_ptr<CRdoItemState> item) : item_(std::move(item)) {}
  explicit operator bool() const { return item_ != nullptr; }
  // Attaches the file named by source (VT_BSTR path) by value, named after
  // the file. The other arguments are accepted and ignored. Raises
  // STG_E_FILENOTFOUND when the file cannot be read and MAPI_E_TOO_BIG when
  // it holds 2 GiB or more (the item keeps its other attachments).
  void Add(const _variant_t& source, const _variant_t& type = _variant_t(), const _variant_t& position = _variant_t(),
           const _variant_t& display_name = _variant_t());
  long GetCount() const;

 private:
  std::shared_ptr<CRdoItemState> item_;
};

class IRdoItemsWrap {
 public:
  static constexpr const char* kIid = "{F8408EB8-6B65-4704-810C-29795E67C0DD}";
  IRdoItemsWrap() = default;
  explicit IRdoItemsWrap(std::shared_ptr<CRdoFolderState> folder) : folder_(std::move(folder)) {}
  explicit operator bool() const { return folder_ != nullptr; }
  // The items in the folder (in its file for a PST store). Raises
  // MAPI_E_CORRUPT_DATA when the store cannot read the folder's contents.
  long GetCount() const;
  // kind: VT_I4/VT_INT item kind (RdoItemKind) or VT_BSTR message class.
  // The new item lives in this folder once saved.
  IRdoMailWrap Add(const _variant_t& kind);
  // The source keys (IRdoMailWrap::PutSourceKey) of the items in the
  // folder that carry one; items without it are left out. Reads only that
  // property of each item. Raises MAPI_E_CORRUPT_DATA when the store cannot
  // read the folder's items.
  std::vector<CString> GetSourceKeys() const;

 private:
  std::shared_ptr<CRdoFolderState> folder_;
};

class IRdoFolderWrap;

class IRdoFoldersWrap {
 public:
  IRdoFoldersWrap() = default;
  explicit IRdoFoldersWrap(std::shared_ptr<CRdoFolderState> parent) : parent_(std::move(parent)) {}
  explicit operator bool() const { return parent_ != nullptr; }
  // A new sub-folder; type is an Outlook default-folder number that gives
  // the container class (5 mail, 9 calendar, 10 contacts, 11 journal,
  // 12 notes, 13 tasks; others mail). Raises MAPI_E_COLLISION when a
  // sub-folder of that name exists.
  IRdoFolderWrap Add(const CString& name, const _variant_t& type = _variant_t());
  long GetCount() const;

 private:
  std::shared_ptr<CRdoFolderState> parent_;
};

class IRdoFolderWrap {
 public:
  static constexpr const char* kIid = "{15B8597F-0A55-4361-AE8B-1F690BC61EE4}";
  IRdoFolderWrap() = default;
  explicit IRdoFolderWrap(std::shared_ptr<CRdoFolderState> state) : state_(std::move(state)) {}
  explicit operator bool() const { return state_ != nullptr; }
  IRdoItemsWrap GetItems() const;
  IRdoFoldersWrap GetFolders() const;
  CString GetName() const;
  CMapiFolder& Folder() const;

 private:
  std::shared_ptr<CRdoFolderState> state_;
};

class IRdoStoresWrap {
 public:
  IRdoStoresWrap() = default;
  explicit IRdoStoresWrap(std::shared_ptr<CRdoSessionState> session) : session_(std::move(session)) {}
  explicit operator bool() const { return session_ != nullptr; }
  // Opens (or creates) the PST file and adds it to the session under the
  // display name; format 2 (Unicode) is the only one written. Returns the
  // store's top folder. Raises when the file cannot be made or opened.
  IRdoFolderWrap AddPstStore(const CString& path, const _variant_t& format, const _variant_t& display_name);
  long GetCount() const;

 private:
  std::shared_ptr<CRdoSessionState> session_;
};

class IRdoSessionWrap {
 public:
  static constexpr const char* kIid = "{E54C5168-AA8C-405F-9C14-A4037302BD9D}";
  IRdoSessionWrap() = default;
  explicit IRdoSessionWrap(std::shared_ptr<CRdoSessionState> state) : state_(std::move(state)) {}
  explicit operator bool() const { return state_ != nullptr; }
  void Release() { state_.reset(); }

  void Logon(const _variant_t& profile = _variant_t(), const _variant_t& password = _variant_t(),
             const _variant_t& show_dialog = _variant_t(), const _variant_t& new_session = _variant_t(),
             const _variant_t& parent_window = _variant_t(), const _variant_t& no_mail = _variant_t());
  // Closes the session's stores (their files stay complete).
  void Logoff();
  IRdoStoresWrap GetStores();
  // "\\" + store display name [+ "\" + folder path]. Stores listed in the
  // profile (RdoProfileAddStore) after logon are opened on demand; a store's
  // folder tree is read again before a path is reported missing. Raises
  // MAPI_E_NOT_FOUND.
  IRdoFolderWrap GetFolderByPath(const CString& path);
  // A new item of that message class kept in a .msg file at path; nothing
  // is written before Save. Format 3 or 9: the file is always Unicode.
  IRdoMailWrap CreateMsgFileItem(const CString& path, const _variant_t& message_class, const _variant_t& format);

 private:
  CRdoSessionState& Require() const;
  std::shared_ptr<CRdoSessionState> state_;
};

// Makes a session for ProgID "Redemption.RDOSession"; CO_E_CLASSSTRING for
// any other name. Returns the HRESULT and never raises.
HRESULT CreateSessionByName(LPCTSTR prog_id, IRdoSessionWrap& session);

// Releases what a handle holds (the program's ComPtrReset).
template <class T>
void ComPtrReset(T& handle) { handle = T(); }

// The profile of the stand-in: PST stores known to every session in this
// process and in the sibling program, kept as "display name<TAB>path"
// lines in a UTF-8 file. Default place: $XDG_DATA_HOME (or
// ~/.local/share) + "/Tarnwell/profile.txt"; tests set their own.
void SetRdoProfilePath(const std::string& path_utf8);
std::string GetRdoProfilePath();
// Adds or replaces the store of that display name; false when the profile
// file cannot be written.
bool RdoProfileAddStore(const std::u16string& display_name, const std::string& pst_path_utf8);

// For tests and the MSG/PST export: a new detached item of a message class
// with the properties a new item of that class gets.
IRdoMailWrap RdoCreateDetachedItem(const std::u16string& message_class);
