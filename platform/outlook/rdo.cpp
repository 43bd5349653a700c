// The Redemption handles over the MAPI model.
#include "platform/outlook/rdo.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/base/file.h"
#include "platform/base/random.h"
#include "platform/outlook/eml_import.h"
#include "platform/outlook/mapi_entryid.h"
#include "platform/outlook/html_writer.h"
#include "platform/outlook/msg_writer.h"
#include "platform/outlook/rdo_setters.h"
#include "platform/outlook/rdo_state.h"
#include "util/crc32.h"

namespace {
// Never returns, so callers can dereference right after a null check, and the compiler accepts
// SaveAsFile leaving ok unset on the branch that raises. The reason is UTF-8 and travels in the
// exception with the caller's interface id.
[[noreturn]] void Raise(HRESULT hr, const char* iid, const std::string& why) {
  throw _com_error(hr, iid, CString::FromUtf8(why));
}

// Gives an empty string for a kind outside the table; IRdoItemsWrap::Add turns that into
// E_INVALIDARG.
std::u16string ClassOfKind(int32_t kind) {
  switch (kind) {
    case olMailItem: return u"IPM.Note";
    case olAppointmentItem: return u"IPM.Appointment";
    case olContactItem: return u"IPM.Contact";
    case olTaskItem: return u"IPM.Task";
    case olJournalItem: return u"IPM.Activity";
    case olNoteItem: return u"IPM.StickyNote";
    case olPostItem: return u"IPM.Post";
    case olDistributionListItem: return u"IPM.DistList";
    default: return u"";
  }
}

// Every type outside the table becomes a mail folder, including the 5 that IRdoFoldersWrap::Add
// passes when the caller gives no integer type.
std::u16string ContainerClassOfFolderType(int32_t type) {
  switch (type) {
    case 9: return u"IPF.Appointment";
    case 10: return u"IPF.Contact";
    case 11: return u"IPF.Journal";
    case 12: return u"IPF.StickyNote";
    case 13: return u"IPF.Task";
    default: return u"IPF.Note";
  }
}

// Expects the extension with its dot. It is taken by value because it is lowered in place, for A
// to Z only: ".PDF" becomes ".pdf" and finds application/pdf. An empty or unlisted extension ends
// at application/octet-stream.
std::u16string MimeTypeOfExtension(std::u16string ext) {
  for (auto& c : ext)
    if (c >= u'A' && c <= u'Z') c += 32;
  static const std::pair<const char16_t*, const char16_t*> kTypes[] = {
      {u".txt", u"text/plain"}, {u".htm", u"text/html"}, {u".html", u"text/html"},
      {u".pdf", u"application/pdf"}, {u".jpg", u"image/jpeg"}, {u".jpeg", u"image/jpeg"},
      {u".png", u"image/png"}, {u".gif", u"image/gif"}, {u".zip", u"application/zip"},
      {u".doc", u"application/msword"}, {u".xls", u"application/vnd.ms-excel"},
      {u".docx", u"application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {u".xlsx", u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {u".eml", u"message/rfc822"}, {u".msg", u"application/vnd.ms-outlook"},
  };
  for (const auto& [e, t] : kTypes)
    if (ext == e) return t;
  return u"application/octet-stream";
}

std::string Utf8Of(const CString& s) { return s.ToUtf8(); }
}  // namespace

// ---- items ----------------------------------------------------------------------
void RdoInitNewItem(CMapiMessage& m, const std::u16string& message_class) {
  // The clock is read once, so a new item has exactly equal creation and modification times.
  uint64_t now = MapiNowFiletime();
  m.props.SetString(PidTagMessageClass, message_class);
  m.props.SetLong(PidTagMessageFlags, MSGFLAG_READ | MSGFLAG_UNSENT);
  m.props.SetLong(PidTagImportance, 1);
  m.props.SetLong(PidTagSensitivity, 0);
  m.props.SetLong(PidTagPriority, 0);
  m.props.SetTime(PidTagCreationTime, now);
  m.props.SetTime(PidTagLastModificationTime, now);
  m.props.SetBool(PidTagAlternateRecipientAllowed, true);
  m.props.SetBool(PidTagDeleteAfterSubmit, false);
  m.props.SetBool(PidTagOriginatorDeliveryReportRequested, false);
  m.props.SetBool(PidTagReadReceiptRequested, false);
  // A search key unique to the item, as a store gives every new message.
  m.props.SetBinary(PidTagSearchKey, RandomBytes(16));
  // The icon Outlook shows in a list for the class.
  static const std::pair<const char16_t*, int32_t> kIcons[] = {
      {u"IPM.Contact", 0x200}, {u"IPM.DistList", 0x202}, {u"IPM.Appointment", 0x400},
      {u"IPM.Task", 0x500},    {u"IPM.StickyNote", 0x303}, {u"IPM.Post", 0x1}};
  // Stays in place for a class that matches no row of the table, such as IPM.Note or IPM.Activity.
  int32_t icon = -1;  // mail: "new message"
  for (const auto& [cls, value] : kIcons)
    if (MessageClassIs(message_class, cls)) icon = value;
  m.props.SetLong(PidTagIconIndex, icon);
  // Starting values that only these classes carry. They are set before the caller sees the item,
  // so a later setter can still replace them.
  if (MessageClassIs(message_class, u"IPM.StickyNote")) {
    m.props.SetNamed(PidLidNoteColor, CMapiValue::Long(3));  // yellow
    m.props.SetNamed(PidLidNoteWidth, CMapiValue::Long(200));
    m.props.SetNamed(PidLidNoteHeight, CMapiValue::Long(166));
  } else if (MessageClassIs(message_class, u"IPM.Appointment")) {
    m.props.SetNamed(PidLidBusyStatus, CMapiValue::Long(2));  // busy
  } else if (MessageClassIs(message_class, u"IPM.Task")) {
    m.props.SetNamed(PidLidTaskStatus, CMapiValue::Long(0));
    m.props.SetNamed(PidLidTaskComplete, CMapiValue::Bool(false));
  }
}

// Brings the properties that depend on the rest of the item up to date just before it is written.
// Save runs it on the live message, SaveAsFile on a clone.
void RdoPrepareForSave(CMapiMessage& m) {
  m.props.SetTime(PidTagLastModificationTime, MapiNowFiletime());
  // Filled only when missing: saving again moves the modification time but leaves the creation
  // time alone.
  if (!m.props.Has(PidTagCreationTime)) m.props.SetTime(PidTagCreationTime, MapiNowFiletime());
  m.UpdateDisplayRecipients();
  bool has = !m.attachments.empty();
  m.props.SetBool(PidTagHasAttachments, has);
  // Only the attachment bit is recomputed and the other flags survive. A new item holds READ and
  // UNSENT (0x9); with one attachment it is saved as 0x19, and without any the bit is cleared
  // again.
  int32_t flags = m.props.GetLong(PidTagMessageFlags, 0);
  m.props.SetLong(PidTagMessageFlags, has ? (flags | MSGFLAG_HASATTACH) : (flags & ~MSGFLAG_HASATTACH));
  // A subject stored without its normalized form is passed through SetSubject once more; an item
  // that already has a normalized subject is left as it is.
  if (!m.props.Has(PidTagNormalizedSubject) && m.props.Has(PidTagSubject)) m.SetSubject(m.Subject());
}

// Appends the file as a by-value attachment and takes over the source. On refusal it returns false
// with the message unchanged; error may be null when the caller does not want the reason.
bool RdoAddAttachment(CMapiMessage& m, const std::u16string& file_name, std::shared_ptr<CMapiByteSource> source,
                      std::string* error) {
  if (!source) {
    if (error) *error = "the attachment's file cannot be read";
    return false;
  }
  // Must come before the size is stored: PidTagAttachSize is a signed 32-bit value, and 2 GiB
  // (2147483648 bytes) would no longer fit in it.
  if (!MapiAttachmentSizeAllowed(source->Size())) {
    if (error)
      *error = "the attachment \"" + Utf16ToUtf8(file_name) + "\" holds " + std::to_string(source->Size()) +
               " bytes; an item cannot hold an attachment of 2 GiB or more";
    return false;
  }
  CMapiAttachment a;
  size_t dot = file_name.rfind(u'.');
  // The text from the last dot on, dot included, as the MIME table expects: "report.tar.gz" gives
  // ".gz". A name without a dot gives an empty extension.
  std::u16string ext = dot == std::u16string::npos ? u"" : file_name.substr(dot);
  a.props.SetLong(PidTagAttachMethod, ATTACH_BY_VALUE);
  a.props.SetString(PidTagAttachLongFilename, file_name);
  a.props.SetString(PidTagAttachFilename, file_name);
  a.props.SetString(PidTagDisplayName, file_name);
  a.props.SetString(PidTagAttachExtension, ext);
  a.props.SetString(PidTagAttachMimeTag, MimeTypeOfExtension(ext));
  a.props.SetLong(PidTagRenderingPosition, -1);
  // The size has to be read here, because the move on the next line leaves source null.
  a.props.SetLong(PidTagAttachSize, static_cast<int32_t>(source->Size()));
  a.data = std::move(source);
  m.attachments.push_back(std::move(a));
  return true;
}

// The gate to the item's state: an empty handle raises E_POINTER with the caller's interface id
// instead of dereferencing null. Handles made from one another share this state, so a change
// through one shows in all of them.
CRdoItemState& IRdoItemBaseWrap::Require(const char* iid) const {
  if (!state_) Raise(E_POINTER, iid, "the item is empty");
  return *state_;
}

CMapiMessage& IRdoItemBaseWrap::Message() const { return *Require(kIid).message; }

// Picks one destination in a fixed order: the .msg file, then the backend of an open store, then
// the in-memory folder. An item with neither path nor folder only gets its derived properties
// refreshed, and nothing is written.
void IRdoItemBaseWrap::Save() {
  CRdoItemState& s = Require(kIid);
  CMapiMessage& m = *s.message;
  RdoPrepareForSave(m);
  std::string error;
  if (!s.msg_path.empty()) {
    if (!WriteMsgFile(m, s.msg_path, &error)) Raise(STG_E_CANTSAVE, kIid, error);
  } else if (s.folder && s.store && !s.store->path_utf8.empty() && !s.store->backend) {
    // A store with a path but no backend has been through Logoff. Without this branch the item
    // would fall through to the in-memory list below, and the save would appear to succeed without
    // reaching the file.
    Raise(MAPI_E_NOT_INITIALIZED, kIid, "the store of the item was closed (logged off)");
  } else if (s.folder && s.store && s.store->backend) {
    if (!s.store->backend->SaveMessage(*s.folder, m, &error)) Raise(E_FAIL, kIid, error);
  } else if (s.folder) {
    // The folder holds a clone, so edits made after a save stay out of it until the next save.
    // Later saves overwrite that same clone, which keeps one item from being listed twice.
    if (s.saved_copy) {
      *s.saved_copy = m.Clone();
    } else {
      s.folder->messages.push_back(std::make_unique<CMapiMessage>(m.Clone()));
      // The address stays valid while the list grows, because the vector holds unique_ptrs and
      // only those move on reallocation.
      s.saved_copy = s.folder->messages.back().get();
    }
  }
}

// Each setter is looked up by its own spelling: PutSubject18 of IRdoMailWrap passes the key
// "IRdoMailWrap::PutSubject18". A key that ApplyRdoText does not know is found out at run time, as
// E_FAIL, and not by the compiler.
#define TW_RDO_TEXT(cls, name)                                                  \
  void cls::name(const CString& text) {                                         \
    if (!ApplyRdoText(*Require(kIid).message, #cls "::" #name, text.str()))     \
      Raise(E_FAIL, kIid, "unknown setter " #cls "::" #name);                   \
  }
// Same scheme for dates: the OLE DATE goes to ApplyRdoDate as it came, under the class and method
// name.
#define TW_RDO_DATE(cls, name)                                                  \
  void cls::name(DATE date) {                                                   \
    if (!ApplyRdoDate(*Require(kIid).message, #cls "::" #name, date))           \
      Raise(E_FAIL, kIid, "unknown setter " #cls "::" #name);                   \
  }
// Same scheme for numbers. The value is narrowed to 32 bits, the width of long on Windows; where
// long has 64 bits only the low half is kept.
#define TW_RDO_LONG(cls, name)                                                  \
  void cls::name(long value) {                                                  \
    if (!ApplyRdoLong(*Require(kIid).message, #cls "::" #name, static_cast<int32_t>(value))) \
      Raise(E_FAIL, kIid, "unknown setter " #cls "::" #name);                   \
  }

// One line defines one setter. Renaming a method here also changes its lookup key, so the entry
// behind ApplyRdoText, ApplyRdoDate or ApplyRdoLong must be renamed with it.
TW_RDO_TEXT(IRdoMailWrap, PutSubject18)
TW_RDO_TEXT(IRdoMailWrap, PutSubject40)
TW_RDO_TEXT(IRdoMailWrap, PutTextBody)
TW_RDO_TEXT(IRdoMailWrap, PutHtmlBody)
TW_RDO_TEXT(IRdoMailWrap, PutRtfBody)
TW_RDO_TEXT(IRdoMailWrap, PutText32)
TW_RDO_TEXT(IRdoMailWrap, PutText105)
TW_RDO_DATE(IRdoMailWrap, PutDate113)
TW_RDO_DATE(IRdoMailWrap, PutDate84)
TW_RDO_DATE(IRdoMailWrap, PutDate43)
TW_RDO_LONG(IRdoMailWrap, PutFlag111)
TW_RDO_LONG(IRdoMailWrap, PutFlag127)
TW_RDO_TEXT(IRdoMailWrap, PutSourceKey)

TW_RDO_DATE(IRdoContactWrap, PutBirthday)
TW_RDO_TEXT(IRdoContactWrap, PutField254)
TW_RDO_TEXT(IRdoContactWrap, PutField226)
TW_RDO_TEXT(IRdoContactWrap, PutField232)
TW_RDO_TEXT(IRdoContactWrap, PutField400)
TW_RDO_TEXT(IRdoContactWrap, PutField193)
TW_RDO_TEXT(IRdoContactWrap, PutField266)
TW_RDO_TEXT(IRdoContactWrap, PutNamedProp81C2)
TW_RDO_TEXT(IRdoContactWrap, PutNamedProp81AF)
TW_RDO_TEXT(IRdoContactWrap, PutNamedProp81BA)
TW_RDO_TEXT(IRdoContactWrap, PutNamedProp81B9)
TW_RDO_TEXT(IRdoContactWrap, PutNamedProp8241)
TW_RDO_TEXT(IRdoContactWrap, PutNamedProp80A6)
TW_RDO_TEXT(IRdoContactWrap, PutNamedProp8097)
TW_RDO_TEXT(IRdoContactWrap, PutNamedProp80A5)
TW_RDO_TEXT(IRdoContactWrap, PutNamedProp808D)
TW_RDO_TEXT(IRdoContactWrap, PutGivenName)
TW_RDO_TEXT(IRdoContactWrap, PutMiddleName)
TW_RDO_TEXT(IRdoContactWrap, PutSurname)
TW_RDO_TEXT(IRdoContactWrap, PutCompanyName)
TW_RDO_TEXT(IRdoContactWrap, PutTitle)
TW_RDO_TEXT(IRdoContactWrap, PutHomeTelephoneNumber)
TW_RDO_TEXT(IRdoContactWrap, PutHome2TelephoneNumber)
TW_RDO_TEXT(IRdoContactWrap, PutBusinessTelephoneNumber)
TW_RDO_TEXT(IRdoContactWrap, PutBusiness2TelephoneNumber)
TW_RDO_TEXT(IRdoContactWrap, PutMobileTelephoneNumber)
TW_RDO_TEXT(IRdoContactWrap, PutRadioTelephoneNumber)
TW_RDO_TEXT(IRdoContactWrap, PutPrimaryFaxNumber)
TW_RDO_TEXT(IRdoContactWrap, PutPostalAddress)
TW_RDO_TEXT(IRdoContactWrap, PutBusinessFaxNumber)
TW_RDO_TEXT(IRdoContactWrap, PutBusinessHomePage)
TW_RDO_TEXT(IRdoContactWrap, PutStreetAddress)
TW_RDO_TEXT(IRdoContactWrap, PutStateOrProvince)
TW_RDO_TEXT(IRdoContactWrap, PutLocality)
TW_RDO_TEXT(IRdoContactWrap, PutCountry)
TW_RDO_TEXT(IRdoContactWrap, PutInitials)
TW_RDO_TEXT(IRdoContactWrap, PutHomeAddressStreet)
TW_RDO_TEXT(IRdoContactWrap, PutHomeAddressStateOrProvince)
TW_RDO_TEXT(IRdoContactWrap, PutHomeAddressCity)
TW_RDO_TEXT(IRdoContactWrap, PutHomeAddressCountry)
TW_RDO_TEXT(IRdoContactWrap, PutHomeAddressPostalCode)
TW_RDO_TEXT(IRdoContactWrap, PutDisplayNamePrefix)
TW_RDO_TEXT(IRdoContactWrap, PutNickname)
TW_RDO_TEXT(IRdoContactWrap, PutOfficeLocation)
TW_RDO_TEXT(IRdoContactWrap, PutDepartmentName)
TW_RDO_TEXT(IRdoContactWrap, PutGeneration)
TW_RDO_TEXT(IRdoContactWrap, PutProfession)

TW_RDO_DATE(IRdoTaskWrap, PutDueDate)
TW_RDO_DATE(IRdoTaskWrap, PutDate203)
TW_RDO_LONG(IRdoTaskWrap, PutFlag205)
TW_RDO_DATE(IRdoActivityWrap, PutDate188)
TW_RDO_DATE(IRdoAppointmentWrap, PutStartDate)
TW_RDO_DATE(IRdoAppointmentWrap, PutEndDate)
TW_RDO_TEXT(IRdoAppointmentWrap, PutLocation)
TW_RDO_TEXT(IRdoDistListWrap, PutSubject177)

void IRdoMailWrap::ImportEmlFile(const CString& path, const _variant_t& format) {
  CRdoItemState& s = Require(kIid);
  // A format that is left out, or is not an integer, is taken as RFC 822; only an explicit other
  // number is refused.
  if (format.IsInteger() && format.lVal != olRFC822) Raise(E_INVALIDARG, kIid, "only RFC 822 files can be imported");
  std::string error;
  // The leading :: selects the free function; without it the name would resolve to this method.
  // The import fills the live message, and nothing is stored until Save is called.
  if (!::ImportEmlFile(Utf8Of(path), s.message.get(), &error)) Raise(MAPI_E_CORRUPT_DATA, kIid, error);
}

// The same import from text already in memory, with the same rule for the format and the same
// error for text that cannot be parsed.
void IRdoMailWrap::ImportEmlText(const std::string& text, const _variant_t& format) {
  CRdoItemState& s = Require(kIid);
  if (format.IsInteger() && format.lVal != olRFC822) Raise(E_INVALIDARG, kIid, "only RFC 822 text can be imported");
  std::string error;
  if (!::ImportEmlBytes(text, s.message.get(), &error)) Raise(MAPI_E_CORRUPT_DATA, kIid, error);
}

// Exports the item without touching its own destination: a folder item stays tied to its folder,
// and a later Save still goes there.
void IRdoMailWrap::SaveAsFile(const CString& path, const _variant_t& format) {
  CRdoItemState& s = Require(kIid);
  // Preparing for the save changes the modification time and the flags. Working on a clone keeps
  // those changes out of the live item.
  CMapiMessage copy = s.message->Clone();
  RdoPrepareForSave(copy);
  std::string error;
  // Without an integer format the item is written as a Unicode .msg file. olMSG goes to the same
  // writer, so both formats give the same kind of file.
  int32_t f = format.IsInteger() ? format.lVal : olMSGUnicode;
  bool ok;
  if (f == olHTML) ok = WriteItemHtml(copy, Utf8Of(path), &error);
  else if (f == olMSG || f == olMSGUnicode) ok = WriteMsgFile(copy, Utf8Of(path), &error);
  else Raise(E_INVALIDARG, kIid, "unsupported file format " + std::to_string(f));
  if (!ok) Raise(STG_E_CANTSAVE, kIid, error);
}

IRdoAttachmentsWrap IRdoMailWrap::GetAttachments() {
  // Called for its check alone: an empty handle raises here, not later inside the collection.
  Require(kIid);
  // The collection shares the item's state, so a file added through it belongs to this item at
  // once and is stored by the item's next Save.
  return IRdoAttachmentsWrap(state_);
}

// Adds a member as a one-off entry, which carries the name, address type and address itself and so
// needs no contact in an address book. The same bytes go to the end of both lists, which keeps new
// entries paired by position.
void IRdoDistListWrap::AddMember(const CString& name, const CString& address, const CString& address_type) {
  CMapiMessage& m = *Require(kIid).message;
  std::vector<uint8_t> entry = MakeOneOffEntryId(name.str(), address_type.str(), address.str());
  std::vector<std::vector<uint8_t>> members, oneoffs;
  // The lists are copied out, extended and set again as whole values. For the first member neither
  // property exists yet and both lists start empty.
  if (const CMapiValue* v = m.props.GetNamed(PidLidDistributionListMembers)) members = v->mv_bin;
  if (const CMapiValue* v = m.props.GetNamed(PidLidDistributionListOneOffMembers)) oneoffs = v->mv_bin;
  members.push_back(entry);
  oneoffs.push_back(entry);
  uint32_t checksum = 0;
  // Each call continues from the previous result, so the checksum covers all members in list
  // order. Adding or reordering a member therefore means computing it again over the whole list
  // before it is stored.
  for (const auto& b : members) checksum = Crc32(b.data(), b.size(), checksum);
  m.props.SetNamed(PidLidDistributionListMembers, CMapiValue::MvBinary(members));
  m.props.SetNamed(PidLidDistributionListOneOffMembers, CMapiValue::MvBinary(oneoffs));
  m.props.SetNamed(PidLidDistributionListChecksum, CMapiValue::Long(static_cast<int32_t>(checksum)));
}

// Gives another typed handle on the same item state. An empty item or one of another class yields
// an empty view and no exception, so callers test the result. A null cls accepts every class.
template <class View>
static View ViewIf(const IRdoItemBaseWrap& item, const char16_t* cls) {
  if (!item) return View();
  if (cls && !MessageClassIs(item.State()->message->MessageClass(), cls)) return View();
  return View(item.State());
}
// Passes no class: any item, a contact or a task too, can be handled through the mail interface
// for what items have in common.
IRdoMailWrap MailFromObject(const IRdoItemBaseWrap& item) { return ViewIf<IRdoMailWrap>(item, nullptr); }
IRdoContactWrap ContactFromObject(const IRdoItemBaseWrap& item) { return ViewIf<IRdoContactWrap>(item, u"IPM.Contact"); }
IRdoAppointmentWrap AppointmentFromObject(const IRdoItemBaseWrap& item) {
  return ViewIf<IRdoAppointmentWrap>(item, u"IPM.Appointment");
}
IRdoTaskWrap TaskFromObject(const IRdoItemBaseWrap& item) { return ViewIf<IRdoTaskWrap>(item, u"IPM.Task"); }
IRdoNoteWrap NoteFromObject(const IRdoItemBaseWrap& item) { return ViewIf<IRdoNoteWrap>(item, u"IPM.StickyNote"); }
IRdoActivityWrap ActivityFromObject(const IRdoItemBaseWrap& item) { return ViewIf<IRdoActivityWrap>(item, u"IPM.Activity"); }
IRdoDistListWrap DistListFromObject(const IRdoItemBaseWrap& item) { return ViewIf<IRdoDistListWrap>(item, u"IPM.DistList"); }

// The item has no store, folder or .msg path, so Save has nowhere to write it; SaveAsFile is the
// way to get it into a file.
IRdoMailWrap RdoCreateDetachedItem(const std::u16string& message_class) {
  auto s = std::make_shared<CRdoItemState>();
  RdoInitNewItem(*s->message, message_class);
  return IRdoMailWrap(s);
}

// ---- attachments ------------------------------------------------------------------
void IRdoAttachmentsWrap::Add(const _variant_t& source, const _variant_t&, const _variant_t&, const _variant_t&) {
  if (!item_) Raise(E_POINTER, kIid, "the attachment collection is empty");
  // Only a path string is accepted; the other three arguments are ignored.
  if (source.vt != VT_BSTR) Raise(E_INVALIDARG, kIid, "an attachment is added from a file path");
  std::string path = Utf8Of(source.bstrVal);
  auto data = CMapiByteSource::FromFile(path);
  if (!data) Raise(STG_E_FILENOTFOUND, kIid, "cannot read the attachment file " + path);
  // Only the last part of the path becomes the attachment's name: "/data/out/report.pdf" is
  // attached as "report.pdf".
  std::u16string name = std::filesystem::path(path).filename().u16string();
  std::string error;
  // The source is known to be non-null here, so the one refusal left is the size limit, which is
  // why the failure is raised as MAPI_E_TOO_BIG.
  if (!RdoAddAttachment(*item_->message, name, std::move(data), &error)) Raise(MAPI_E_TOO_BIG, kIid, error);
}
long IRdoAttachmentsWrap::GetCount() const {
  if (!item_) Raise(E_POINTER, kIid, "the attachment collection is empty");
  return static_cast<long>(item_->message->attachments.size());
}

// ---- folders and items --------------------------------------------------------------
CMapiFolder& IRdoFolderWrap::Folder() const {
  if (!state_ || !state_->folder) Raise(E_POINTER, kIid, "the folder is empty");
  return *state_->folder;
}
IRdoItemsWrap IRdoFolderWrap::GetItems() const {
  // Called for its check alone, so that an empty folder handle raises here and no collection is
  // built on it.
  Folder();
  return IRdoItemsWrap(state_);
}
IRdoFoldersWrap IRdoFolderWrap::GetFolders() const {
  Folder();
  return IRdoFoldersWrap(state_);
}
CString IRdoFolderWrap::GetName() const { return CString(Folder().Name()); }

// The collection's folder, in a store that is still open; raises otherwise.
static const CRdoFolderState& RequireOpenCollection(const std::shared_ptr<CRdoFolderState>& folder, const char* iid) {
  if (!folder || !folder->folder) Raise(E_POINTER, iid, "the item collection is empty");
  // An in-memory store has an empty path and passes without a backend. A path without a backend is
  // the mark Logoff leaves on a store.
  if (folder->store && !folder->store->path_utf8.empty() && !folder->store->backend)
    Raise(MAPI_E_NOT_INITIALIZED, iid, "the store was closed (logged off)");
  return *folder;
}

// With a backend the count comes from the backend, because Save hands such items to it and does
// not add them to the folder's in-memory list.
long IRdoItemsWrap::GetCount() const {
  RequireOpenCollection(folder_, kIid);
  if (folder_->store && folder_->store->backend) {
    int64_t count = 0;
    std::string error;
    if (!folder_->store->backend->CountMessages(*folder_->folder, &count, &error))
      Raise(MAPI_E_CORRUPT_DATA, kIid, "cannot count the items of the folder: " + error);
    return static_cast<long>(count);
  }
  return static_cast<long>(folder_->folder->messages.size());
}

// Reads one named property across the folder through the backend, without building a message
// object for each item here.
std::vector<CString> IRdoItemsWrap::GetSourceKeys() const {
  RequireOpenCollection(folder_, kIid);
  std::vector<CString> keys;
  if (folder_->store && folder_->store->backend) {
    std::vector<std::u16string> texts;
    std::string error;
    if (!folder_->store->backend->ReadMessageTexts(*folder_->folder, PidNameTarnwellSourceKey, &texts, &error))
      Raise(MAPI_E_CORRUPT_DATA, kIid, "cannot read the items of the folder: " + error);
    for (std::u16string& text : texts) keys.emplace_back(std::move(text));
    return keys;
  }
  // Items without the property are skipped, so this list can be shorter than GetCount.
  for (const auto& message : folder_->folder->messages)
    if (const CMapiValue* key = message->props.GetNamed(PidNameTarnwellSourceKey)) keys.emplace_back(key->str);
  return keys;
}

// Creates the item with its destination set, but the folder does not hold it yet: it is neither
// counted nor stored until Save.
IRdoMailWrap IRdoItemsWrap::Add(const _variant_t& kind) {
  if (!folder_ || !folder_->folder) Raise(E_POINTER, kIid, "the item collection is empty");
  std::u16string cls;
  // A string is the message class itself, an integer is an Outlook item kind, and an empty variant
  // means mail. Any other variant type, an unknown kind or an empty string leaves cls empty and is
  // refused below.
  if (kind.vt == VT_BSTR) cls = kind.bstrVal.str();
  else if (kind.IsInteger()) cls = ClassOfKind(kind.lVal);
  else if (kind.IsEmpty()) cls = u"IPM.Note";
  if (cls.empty()) Raise(E_INVALIDARG, kIid, "unknown item kind");
  auto s = std::make_shared<CRdoItemState>();
  RdoInitNewItem(*s->message, cls);
  // The folder is a plain pointer into the store's tree. The shared store pointer beside it keeps
  // that tree alive for as long as the item exists.
  s->store = folder_->store;
  s->folder = folder_->folder;
  return IRdoMailWrap(s);
}

// Puts the folder into the live tree first and then has the backend create it. All checks run
// before the tree is changed, so a refused call leaves nothing behind.
IRdoFolderWrap IRdoFoldersWrap::Add(const CString& name, const _variant_t& type) {
  static constexpr const char* kFoldersIid = "{E8BDE78E-8E04-4C5E-A1EF-5D5D6A1F1F00}";
  if (!parent_ || !parent_->folder) Raise(E_POINTER, kFoldersIid, "the folder collection is empty");
  CMapiFolder& parent = *parent_->folder;
  if (parent_->store && !parent_->store->path_utf8.empty() && !parent_->store->backend)
    Raise(MAPI_E_NOT_INITIALIZED, kFoldersIid, "the store was closed (logged off)");
  if (name.IsEmpty()) Raise(E_INVALIDARG, kFoldersIid, "a folder needs a name");
  if (parent.FindChild(name.str())) Raise(MAPI_E_COLLISION, kFoldersIid, "a folder of that name exists: " + name.ToUtf8());
  // A missing or non-integer type counts as 5, which ContainerClassOfFolderType maps to IPF.Note.
  std::u16string cls = ContainerClassOfFolderType(type.IsInteger() ? type.lVal : 5);
  CMapiFolder* child = parent.AddChildInMemory(name.str(), cls);
  if (parent_->store && parent_->store->backend) {
    std::string error;
    if (!parent_->store->backend->CreateFolder(parent, *child, &error)) {
      // Takes the new child out again, so the tree does not show a folder the file lacks. This
      // relies on the child still being the last entry; it is destroyed here and must not be used
      // afterwards.
      parent.children.pop_back();
      Raise(E_FAIL, kFoldersIid, error);
    }
  }
  auto fs = std::make_shared<CRdoFolderState>();
  fs->store = parent_->store;
  fs->folder = child;
  return IRdoFolderWrap(fs);
}
// Counts the direct subfolders of the tree in memory. Folders another program added to the file
// show up only after GetFolderByPath has merged them in.
long IRdoFoldersWrap::GetCount() const {
  if (!parent_ || !parent_->folder) Raise(E_POINTER, "{E8BDE78E-8E04-4C5E-A1EF-5D5D6A1F1F00}", "empty");
  return static_cast<long>(parent_->folder->children.size());
}

// ---- profile ----------------------------------------------------------------------------
namespace {
// Guards g_ProfilePath and the read, change and write of the profile in RdoProfileAddStore. It is
// not recursive: a function holding it must not call GetRdoProfilePath.
std::mutex g_ProfileMutex;
// Empty means the default path is used.
std::string g_ProfilePath;

// An XDG_DATA_HOME that is set but empty counts as unset. With HOME=/home/me the base is then
// /home/me/.local/share.
std::string DefaultProfilePath() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg && *xdg) base = xdg;
  else if (const char* home = std::getenv("HOME")) base = std::string(home) + "/.local/share";
  else base = "/tmp";
  return base + "/Tarnwell/profile.txt";
}

// One store per line: display name, tab, path, all UTF-8. The first tab splits the line, so a path
// may hold further tabs. Lines without a tab are skipped, and a file that cannot be opened gives
// an empty list.
std::vector<std::pair<std::u16string, std::string>> ReadProfile(const std::string& path) {
  std::vector<std::pair<std::u16string, std::string>> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    out.emplace_back(Utf8ToUtf16(line.substr(0, tab)), line.substr(tab + 1));
  }
  return out;
}
}  // namespace

// An empty path brings back the default one.
void SetRdoProfilePath(const std::string& path_utf8) {
  std::lock_guard<std::mutex> lock(g_ProfileMutex);
  g_ProfilePath = path_utf8;
}
std::string GetRdoProfilePath() {
  std::lock_guard<std::mutex> lock(g_ProfileMutex);
  return g_ProfilePath.empty() ? DefaultProfilePath() : g_ProfilePath;
}
// Adds a store or gives a known one a new path, keeping the order of the entries. The whole file
// is rewritten from the parsed entries, so a line ReadProfile skipped is gone afterwards.
bool RdoProfileAddStore(const std::u16string& display_name, const std::string& pst_path_utf8) {
  // Must come before the lock: GetRdoProfilePath takes the same mutex, and calling it with the
  // lock held would deadlock.
  std::string path = GetRdoProfilePath();
  std::lock_guard<std::mutex> lock(g_ProfileMutex);
  auto entries = ReadProfile(path);
  bool replaced = false;
  for (auto& e : entries)
    if (e.first == display_name) {
      e.second = pst_path_utf8;
      replaced = true;
    }
  if (!replaced) entries.emplace_back(display_name, pst_path_utf8);
  std::error_code ec;
  // The error code only keeps this from throwing. If the folder cannot be created, the write below
  // fails and its result tells the caller.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::string text;
  for (const auto& e : entries) text += Utf16ToUtf8(e.first) + '\t' + e.second + '\n';
  return WriteFileAtomically(CString::FromUtf8(path), text);
}

// ---- session ------------------------------------------------------------------------------
HRESULT CreateSessionByName(LPCTSTR prog_id, IRdoSessionWrap& session) {
  // Released first, so after a failure the caller holds an empty session and not the previous one.
  session.Release();
  // An unknown or null name is reported by return value, not by exception; the name is compared
  // without regard to case.
  if (!prog_id || CString(prog_id).CompareNoCase(u"Redemption.RDOSession") != 0) return CO_E_CLASSSTRING;
  session = IRdoSessionWrap(std::make_shared<CRdoSessionState>());
  return S_OK;
}

CRdoSessionState& IRdoSessionWrap::Require() const {
  if (!state_) Raise(E_POINTER, kIid, "the session is empty");
  return *state_;
}

// All arguments are ignored and no store is opened here; stores are opened by AddPstStore or by
// GetFolderByPath.
void IRdoSessionWrap::Logon(const _variant_t&, const _variant_t&, const _variant_t&, const _variant_t&,
                            const _variant_t&, const _variant_t&) {
  Require().logged_on = true;
}

void IRdoSessionWrap::Logoff() {
  CRdoSessionState& s = Require();
  for (auto& store : s.stores)
    if (store->backend) {
      std::string ignored;
      // A failed Close does not stop the loop, so the remaining stores are still closed.
      store->backend->Close(&ignored);
      // Handles may keep the store object alive after this. The missing backend beside a non-empty
      // path is what Save, the item collections and folder creation test to refuse work on it.
      store->backend.reset();
    }
  s.stores.clear();
  s.logged_on = false;
}

// The comma runs Require first, so an empty session raises; only then is the state handed to the
// collection.
IRdoStoresWrap IRdoSessionWrap::GetStores() { return IRdoStoresWrap((Require(), state_)); }

// Adds the folders of `fresh` that `live` lacks (matched by backend id,
// else by name), moving them over; never removes or replaces a live folder.
static void MergeFolderTree(CMapiFolder& live, CMapiFolder& fresh, CMapiStore* store, int depth = 0) {
  // Bounds the recursion: below 64 matched levels nothing more is merged.
  if (depth > 64) return;
  for (auto& child : fresh.children) {
    CMapiFolder* match = nullptr;
    for (auto& existing : live.children)
      if ((child->backend_id && existing->backend_id == child->backend_id) ||
          (!child->backend_id && CString(existing->Name()).CompareNoCase(child->Name().c_str()) == 0))
        match = existing.get();
    // A matched live folder is kept as it is and only its subfolders are compared further. A
    // folder matched by id therefore keeps its live name even if the file now has another.
    if (match) {
      MergeFolderTree(*match, *child, store, depth + 1);
      continue;
    }
    // The walk uses its own stack instead of recursion. Every folder in the subtree must be
    // changed, since each may still point at the scratch store, which is destroyed when
    // GetFolderByPath leaves its block.
    std::vector<CMapiFolder*> todo = {child.get()};
    while (!todo.empty()) {  // the moved subtree now belongs to the live store
      CMapiFolder* f = todo.back();
      todo.pop_back();
      f->store = store;
      for (auto& c : f->children) todo.push_back(c.get());
    }
    // Set before the move, which leaves child null. The folder object itself does not move in
    // memory, only its ownership does.
    child->parent = &live;
    live.children.push_back(std::move(child));
  }
  // Drops the emptied slots along with the matched folders that were not taken over.
  fresh.children.clear();
}

// Returns a store with an open backend and its folder tree loaded, or raises. Adding it to the
// session is left to the caller, so a file that fails to open leaves the session's list unchanged.
static std::shared_ptr<CMapiStore> OpenPstStore(const std::string& path, const std::u16string& name, const char* iid) {
  PstBackendFactory factory = GetPstBackendFactory();
  if (!factory) Raise(MAPI_E_NOT_INITIALIZED, iid, "no PST engine is installed");
  auto store = std::make_shared<CMapiStore>();
  store->display_name = name;
  store->path_utf8 = path;
  std::string error;
  store->backend = factory(path, name, &error);
  if (!store->backend) Raise(E_FAIL, iid, "cannot open the PST file " + path + ": " + error);
  if (!store->backend->LoadFolderTree(*store, &error)) Raise(E_FAIL, iid, "cannot read the PST file " + path + ": " + error);
  return store;
}

IRdoFolderWrap IRdoStoresWrap::AddPstStore(const CString& path, const _variant_t&, const _variant_t& display_name) {
  static constexpr const char* kStoresIid = "{A2D8C5F1-0000-0000-0000-000000000000}";
  if (!session_) Raise(E_POINTER, kStoresIid, "the store collection is empty");
  std::u16string name = display_name.vt == VT_BSTR ? display_name.bstrVal.str() : std::u16string();
  // Without a display name the file name serves, less its extension: "/data/Archive.pst" becomes
  // "Archive". GetFolderByPath finds the store under this name.
  if (name.empty()) name = std::filesystem::path(path.ToUtf8()).stem().u16string();
  auto store = OpenPstStore(path.ToUtf8(), name, kStoresIid);
  session_->stores.push_back(store);
  auto fs = std::make_shared<CRdoFolderState>();
  fs->store = store;
  // The handle is for the store's root folder; the shared store pointer set above keeps the root
  // alive.
  fs->folder = store->root.get();
  return IRdoFolderWrap(fs);
}
long IRdoStoresWrap::GetCount() const {
  if (!session_) Raise(E_POINTER, "{A2D8C5F1-0000-0000-0000-000000000000}", "empty");
  return static_cast<long>(session_->stores.size());
}

IRdoFolderWrap IRdoSessionWrap::GetFolderByPath(const CString& path) {
  CRdoSessionState& s = Require();
  std::u16string p = path.str();
  size_t start = 0;
  while (start < p.size() && p[start] == u'\\') ++start;
  // For \\Mailbox\Inbox\Old, start is 2 and end is 9: the store name is "Mailbox" and the rest
  // "Inbox\Old". Without a further backslash the rest is empty.
  size_t end = p.find(u'\\', start);
  std::u16string store_name = p.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
  std::u16string rest = end == std::u16string::npos ? u"" : p.substr(end + 1);
  if (store_name.empty()) Raise(MAPI_E_NOT_FOUND, kIid, "no store named in " + path.ToUtf8());

  std::shared_ptr<CMapiStore> store;
  // Open stores are searched before the profile, so a later lookup reuses the open store instead
  // of opening its file again.
  for (auto& st : s.stores)
    if (CString(st->display_name).CompareNoCase(store_name.c_str()) == 0) store = st;
  if (!store) {
    // The profile is read anew on each such lookup, so a store added to it since the last call is
    // found. The first entry with a matching name is opened.
    for (const auto& [name, file] : ReadProfile(GetRdoProfilePath()))
      if (CString(name).CompareNoCase(store_name.c_str()) == 0) {
        store = OpenPstStore(file, name, kIid);
        // The session now holds the store, which stays open for later lookups until Logoff.
        s.stores.push_back(store);
        break;
      }
  }
  if (!store) Raise(MAPI_E_NOT_FOUND, kIid, "no store named " + Utf16ToUtf8(store_name));
  CMapiFolder* folder = store->FindFolder(rest);
  // The file's tree is read again only after a miss; a folder already known is returned without
  // that cost.
  if (!folder && store->backend) {
    // Another program may have added folders to the file. The tree is read
    // into a scratch store and only new folders join the live one, so the
    // folders that handles point at stay where they are.
    CMapiStore fresh;
    std::string error;
    // A failed reread is not reported by itself: folder stays null and the call ends in
    // MAPI_E_NOT_FOUND below.
    if (store->backend->LoadFolderTree(fresh, &error)) {
      MergeFolderTree(*store->root, *fresh.root, store.get());
      folder = store->FindFolder(rest);
    }
  }
  if (!folder) Raise(MAPI_E_NOT_FOUND, kIid, "no folder " + path.ToUtf8());
  auto fs = std::make_shared<CRdoFolderState>();
  fs->store = store;
  fs->folder = folder;
  return IRdoFolderWrap(fs);
}

// Creates an item bound to a .msg path. The file is not written until Save is called.
IRdoMailWrap IRdoSessionWrap::CreateMsgFileItem(const CString& path, const _variant_t& message_class,
                                                const _variant_t&) {
  Require();
  // Save recognises a .msg item by its non-empty path. With an empty one, and no folder either, it
  // would write nothing and raise no error.
  if (path.IsEmpty()) Raise(E_INVALIDARG, kIid, "a .msg item needs a path");
  std::u16string cls = message_class.vt == VT_BSTR ? message_class.bstrVal.str() : u"IPM.Note";
  // An empty class string is treated like a missing one, so the item always has a class.
  if (cls.empty()) cls = u"IPM.Note";
  auto s = std::make_shared<CRdoItemState>();
  RdoInitNewItem(*s->message, cls);
  s->msg_path = path.ToUtf8();
  return IRdoMailWrap(s);
}
