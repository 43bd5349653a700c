// MAPI property tags, types and property-set GUIDs used by the Outlook
// stand-in. A tag is (property id << 16) | property type, as in MAPI.
// Named properties are written as CMapiNamedTag: a property set, a numeric
// id (or a name) and a type; each file or store maps them to ids from 0x8000.
//
// Settled: the type constants, the tag layout, the names and values below
// (they are public MAPI numbers). New tags may be added; none is renumbered.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// ---- property types -------------------------------------------------------
constexpr uint16_t PT_UNSPECIFIED = 0x0000;
// A default-constructed CMapiValue has this type, so it marks a value with nothing in it. It is a
// different number from PT_UNSPECIFIED, which in a tag stands for "any type".
constexpr uint16_t PT_NULL = 0x0001;
constexpr uint16_t PT_SHORT = 0x0002;    // PtypInteger16
constexpr uint16_t PT_LONG = 0x0003;     // PtypInteger32
constexpr uint16_t PT_FLOAT = 0x0004;
constexpr uint16_t PT_DOUBLE = 0x0005;
constexpr uint16_t PT_CURRENCY = 0x0006;
// A time kept as a double (CMapiValue::d), counted in days like an OLE DATE, whereas PT_SYSTIME is
// an integer count in CMapiValue::i. The two need a conversion, not a change of type number.
constexpr uint16_t PT_APPTIME = 0x0007;
constexpr uint16_t PT_ERROR = 0x000A;
constexpr uint16_t PT_BOOLEAN = 0x000B;
// CMapiValue has no member for this type. In the model an embedded object lives in
// CMapiAttachment::embedded, outside the property bag.
constexpr uint16_t PT_OBJECT = 0x000D;
constexpr uint16_t PT_I8 = 0x0014;       // PtypInteger64
// Kept in CMapiValue::bin and not in str, because the bytes mean nothing as text until the message
// code page is known.
constexpr uint16_t PT_STRING8 = 0x001E;
constexpr uint16_t PT_UNICODE = 0x001F;  // PtypString (UTF-16LE)
constexpr uint16_t PT_SYSTIME = 0x0040;  // FILETIME, UTC
constexpr uint16_t PT_CLSID = 0x0048;    // PtypGuid
constexpr uint16_t PT_BINARY = 0x0102;
// A single bit added to a base type, so PT_MV_LONG is 0x1000 | 0x0003 = 0x1003 and clearing the
// bit gives PT_LONG back. CMapiValue::IsMultiValued tests just this bit, so no single-valued type
// may use it.
constexpr uint16_t MV_FLAG = 0x1000;
constexpr uint16_t PT_MV_SHORT = MV_FLAG | PT_SHORT;
constexpr uint16_t PT_MV_LONG = MV_FLAG | PT_LONG;
constexpr uint16_t PT_MV_I8 = MV_FLAG | PT_I8;
constexpr uint16_t PT_MV_SYSTIME = MV_FLAG | PT_SYSTIME;
constexpr uint16_t PT_MV_CLSID = MV_FLAG | PT_CLSID;
constexpr uint16_t PT_MV_UNICODE = MV_FLAG | PT_UNICODE;
constexpr uint16_t PT_MV_BINARY = MV_FLAG | PT_BINARY;

// The type comes first and the id second, the reverse of their places in the result:
// PROP_TAG(PT_UNICODE, 0x0037) gives 0x0037001F. Both parameters are uint16_t, so the compiler
// cannot notice swapped arguments. The id is widened to uint32_t before the shift because a
// uint16_t would be promoted to signed int, where an id of 0x8000 or more does not fit after
// shifting by 16.
constexpr uint32_t PROP_TAG(uint16_t type, uint16_t id) { return (uint32_t(id) << 16) | type; }
// Gives 0x0037 for 0x0037001F. Two tags that differ only in type have the same id, and
// CMapiPropBag, whose map key is a uint16_t id, therefore has one slot for both.
constexpr uint16_t PROP_ID(uint32_t tag) { return uint16_t(tag >> 16); }
// Keeps the low 16 bits, MV_FLAG included, so a multi-valued tag yields its PT_MV_* type and not
// the base type.
constexpr uint16_t PROP_TYPE(uint32_t tag) { return uint16_t(tag & 0xFFFF); }

// ---- GUIDs ----------------------------------------------------------------
// Stored in the in-memory (little-endian Data1..Data3) byte order of a
// Windows GUID, which is how MSG and PST files hold them.
struct MapiGuid {
  // All zero unless set. With 16 plain bytes and no padding, the whole struct can be compared or
  // copied as raw memory.
  uint8_t bytes[16] = {};
  friend bool operator==(const MapiGuid& a, const MapiGuid& b) { return std::memcmp(a.bytes, b.bytes, 16) == 0; }
  // Orders by stored bytes, not by the printed GUID. Data1 is stored low byte first, so
  // PSETID_Appointment (02 20 06 00) sorts before PS_MAPI (28 03 02 00) although 0x00062002 is the
  // larger number. That is enough for a map key, which needs a consistent order and no particular
  // one; it should not be used to list GUIDs in their printed order.
  friend bool operator<(const MapiGuid& a, const MapiGuid& b) { return std::memcmp(a.bytes, b.bytes, 16) < 0; }
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
  std::string ToString() const;
};
// Takes the parts as they read in the printed GUID and lays them out for storage. Only d1, d2 and
// d3 are split low byte first; b0 to b7 are kept in the order given. For example, d1 = 0x00062002
// becomes 02 20 06 00.
constexpr MapiGuid MakeMapiGuid(uint32_t d1, uint16_t d2, uint16_t d3, uint8_t b0, uint8_t b1, uint8_t b2,
                                uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7) {
  // Each cast keeps the low 8 bits of the shifted value. The casts must be written out, since
  // brace initialisation rejects an implicit narrowing to uint8_t. The outer braces are for the
  // struct and the inner ones for its array.
  return MapiGuid{{uint8_t(d1), uint8_t(d1 >> 8), uint8_t(d1 >> 16), uint8_t(d1 >> 24), uint8_t(d2),
                   uint8_t(d2 >> 8), uint8_t(d3), uint8_t(d3 >> 8), b0, b1, b2, b3, b4, b5, b6, b7}};
}
// The Outlook property sets {000620xx-0000-0000-C000-000000000046}.
constexpr MapiGuid MakeOutlookGuid(uint32_t d1) {
  // Only Data1 varies; the rest is fixed to the tail C0 00 00 00 00 00 00 46. The whole of Data1
  // is passed in, so sets outside the 000620xx range, such as 0x00020329, are built here too.
  return MakeMapiGuid(d1, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
}
// Being inline, these constants are one object shared by all source files that include the header,
// instead of a copy in each.
inline constexpr MapiGuid PS_MAPI = MakeOutlookGuid(0x00020328);
// The set used below for properties named by a string instead of a number.
inline constexpr MapiGuid PS_PUBLIC_STRINGS = MakeOutlookGuid(0x00020329);
inline constexpr MapiGuid PS_INTERNET_HEADERS = MakeOutlookGuid(0x00020386);
// The PSETID_* sets give meaning to the numeric ids below: the same lid in another set is another
// property. The tags in this header use 0x82xx with this set, 0x80xx with Address, 0x81xx with
// Task, 0x85xx with Common, 0x87xx with Log and 0x8Bxx with Note.
inline constexpr MapiGuid PSETID_Appointment = MakeOutlookGuid(0x00062002);
inline constexpr MapiGuid PSETID_Task = MakeOutlookGuid(0x00062003);
inline constexpr MapiGuid PSETID_Address = MakeOutlookGuid(0x00062004);
inline constexpr MapiGuid PSETID_Common = MakeOutlookGuid(0x00062008);
inline constexpr MapiGuid PSETID_Log = MakeOutlookGuid(0x0006200A);
inline constexpr MapiGuid PSETID_Note = MakeOutlookGuid(0x0006200E);
// The class id of the root storage of a .msg file.
inline constexpr MapiGuid CLSID_MailMessage = MakeOutlookGuid(0x00020D0B);

// ---- named property tags ---------------------------------------------------
// A named property as a caller names it: property set + numeric id (lid) or
// name, and the type of its value. The id in a file is assigned on writing.
struct CMapiNamedTag {
  // The tags below are initialised by position (guid, lid, name, type), so reordering these fields
  // would break or silently change them.
  MapiGuid guid;
  uint32_t lid = 0;           // numeric name, used when name is empty
  // Only the pointer is held, so the text must outlive the tag; the tags below point at string
  // literals, which last for the whole program. A plain pointer also lets the tags be constexpr.
  // CMapiNamedProp, by contrast, owns its name as a string.
  const char16_t* name = nullptr;  // string name (MNID_STRING) or nullptr
  // Not part of the property's identity: CMapiNamedProp has no type field, so two tags with the
  // same set and id but different types name the same property.
  uint16_t type = PT_UNSPECIFIED;
};

// ---- ordinary property tags (MS-OXPROPS) ------------------------------------
constexpr uint32_t PidTagAlternateRecipientAllowed = PROP_TAG(PT_BOOLEAN, 0x0002);
constexpr uint32_t PidTagOriginatorDeliveryReportRequested = PROP_TAG(PT_BOOLEAN, 0x0023);
constexpr uint32_t PidTagReadReceiptRequested = PROP_TAG(PT_BOOLEAN, 0x0029);
constexpr uint32_t PidTagImportance = PROP_TAG(PT_LONG, 0x0017);
constexpr uint32_t PidTagMessageClass = PROP_TAG(PT_UNICODE, 0x001A);
constexpr uint32_t PidTagPriority = PROP_TAG(PT_LONG, 0x0026);
constexpr uint32_t PidTagSensitivity = PROP_TAG(PT_LONG, 0x0036);
// Setting this tag directly in a bag changes that one id and leaves PidTagSubjectPrefix and
// PidTagNormalizedSubject as they were. CMapiMessage::SetSubject keeps the three in step.
constexpr uint32_t PidTagSubject = PROP_TAG(PT_UNICODE, 0x0037);
constexpr uint32_t PidTagClientSubmitTime = PROP_TAG(PT_SYSTIME, 0x0039);
constexpr uint32_t PidTagSentRepresentingSearchKey = PROP_TAG(PT_BINARY, 0x003B);
constexpr uint32_t PidTagSubjectPrefix = PROP_TAG(PT_UNICODE, 0x003D);
constexpr uint32_t PidTagSentRepresentingEntryId = PROP_TAG(PT_BINARY, 0x0041);
constexpr uint32_t PidTagSentRepresentingName = PROP_TAG(PT_UNICODE, 0x0042);
constexpr uint32_t PidTagSentRepresentingAddressType = PROP_TAG(PT_UNICODE, 0x0064);
constexpr uint32_t PidTagSentRepresentingEmailAddress = PROP_TAG(PT_UNICODE, 0x0065);
constexpr uint32_t PidTagConversationTopic = PROP_TAG(PT_UNICODE, 0x0070);
constexpr uint32_t PidTagConversationIndex = PROP_TAG(PT_BINARY, 0x0071);
constexpr uint32_t PidTagInReplyToId = PROP_TAG(PT_UNICODE, 0x1042);
constexpr uint32_t PidTagReceivedByName = PROP_TAG(PT_UNICODE, 0x0040);
constexpr uint32_t PidTagTransportMessageHeaders = PROP_TAG(PT_UNICODE, 0x007D);
constexpr uint32_t PidTagSenderEntryId = PROP_TAG(PT_BINARY, 0x0C19);
constexpr uint32_t PidTagSenderName = PROP_TAG(PT_UNICODE, 0x0C1A);
constexpr uint32_t PidTagSenderSearchKey = PROP_TAG(PT_BINARY, 0x0C1D);
constexpr uint32_t PidTagSenderAddressType = PROP_TAG(PT_UNICODE, 0x0C1E);
constexpr uint32_t PidTagSenderEmailAddress = PROP_TAG(PT_UNICODE, 0x0C1F);
// Takes MAPI_TO, MAPI_CC or MAPI_BCC. CMapiRecipient::Type reads a missing value as MAPI_TO.
constexpr uint32_t PidTagRecipientType = PROP_TAG(PT_LONG, 0x0C15);
// The three display lists are text derived from the recipient rows. CMapiMessage::recipients is a
// plain public vector, so changing it does not refresh them; UpdateDisplayRecipients has to be
// called afterwards.
constexpr uint32_t PidTagDisplayBcc = PROP_TAG(PT_UNICODE, 0x0E02);
constexpr uint32_t PidTagDisplayCc = PROP_TAG(PT_UNICODE, 0x0E03);
constexpr uint32_t PidTagDisplayTo = PROP_TAG(PT_UNICODE, 0x0E04);
constexpr uint32_t PidTagDeleteAfterSubmit = PROP_TAG(PT_BOOLEAN, 0x0E01);
constexpr uint32_t PidTagMessageDeliveryTime = PROP_TAG(PT_SYSTIME, 0x0E06);
// A bit mask made of the MSGFLAG_* values below, so one flag is changed by masking and not by
// overwriting the number.
constexpr uint32_t PidTagMessageFlags = PROP_TAG(PT_LONG, 0x0E07);
constexpr uint32_t PidTagMessageSize = PROP_TAG(PT_LONG, 0x0E08);
constexpr uint32_t PidTagNormalizedSubject = PROP_TAG(PT_UNICODE, 0x0E1D);
constexpr uint32_t PidTagHasAttachments = PROP_TAG(PT_BOOLEAN, 0x0E1B);
constexpr uint32_t PidTagRtfInSync = PROP_TAG(PT_BOOLEAN, 0x0E1F);
// A signed 32-bit value, whose largest number, 0x7FFFFFFF, is also kMapiMaxValueSize.
constexpr uint32_t PidTagAttachSize = PROP_TAG(PT_LONG, 0x0E20);
constexpr uint32_t PidTagAttachNumber = PROP_TAG(PT_LONG, 0x0E21);
constexpr uint32_t PidTagBody = PROP_TAG(PT_UNICODE, 0x1000);
constexpr uint32_t PidTagRtfCompressed = PROP_TAG(PT_BINARY, 0x1009);
// Bytes, not UTF-16 text, so the value belongs in CMapiValue::bin. The type does not tell the
// encoding; PidTagInternetCodepage is the property that carries the code page.
constexpr uint32_t PidTagHtml = PROP_TAG(PT_BINARY, 0x1013);
constexpr uint32_t PidTagInternetMessageId = PROP_TAG(PT_UNICODE, 0x1035);
constexpr uint32_t PidTagNativeBody = PROP_TAG(PT_LONG, 0x1016);
constexpr uint32_t PidTagIconIndex = PROP_TAG(PT_LONG, 0x1080);
// Used for several kinds of object: a recipient's name, a folder's name and the last fallback for
// an attachment's file name. Each object has its own bag, so these do not collide.
constexpr uint32_t PidTagDisplayName = PROP_TAG(PT_UNICODE, 0x3001);
constexpr uint32_t PidTagAddressType = PROP_TAG(PT_UNICODE, 0x3002);
constexpr uint32_t PidTagEmailAddress = PROP_TAG(PT_UNICODE, 0x3003);
constexpr uint32_t PidTagComment = PROP_TAG(PT_UNICODE, 0x3004);
constexpr uint32_t PidTagCreationTime = PROP_TAG(PT_SYSTIME, 0x3007);
constexpr uint32_t PidTagLastModificationTime = PROP_TAG(PT_SYSTIME, 0x3008);
constexpr uint32_t PidTagSearchKey = PROP_TAG(PT_BINARY, 0x300B);
constexpr uint32_t PidTagEntryId = PROP_TAG(PT_BINARY, 0x0FFF);
constexpr uint32_t PidTagObjectType = PROP_TAG(PT_LONG, 0x0FFE);
constexpr uint32_t PidTagStoreSupportMask = PROP_TAG(PT_LONG, 0x340D);
constexpr uint32_t PidTagContainerClass = PROP_TAG(PT_UNICODE, 0x3613);
constexpr uint32_t PidTagContentCount = PROP_TAG(PT_LONG, 0x3602);
constexpr uint32_t PidTagContentUnreadCount = PROP_TAG(PT_LONG, 0x3603);
constexpr uint32_t PidTagSubfolders = PROP_TAG(PT_BOOLEAN, 0x360A);
// Shares id 0x3701 with PidTagAttachDataObject; only the type differs (0x37010102 against
// 0x3701000D). This one is for an attachment held as bytes, the other for an embedded object, and
// one bag could not hold both.
constexpr uint32_t PidTagAttachDataBinary = PROP_TAG(PT_BINARY, 0x3701);
constexpr uint32_t PidTagAttachDataObject = PROP_TAG(PT_OBJECT, 0x3701);
constexpr uint32_t PidTagAttachExtension = PROP_TAG(PT_UNICODE, 0x3703);
// The short file name. CMapiAttachment::FileName turns to it only when PidTagAttachLongFilename
// gives no name.
constexpr uint32_t PidTagAttachFilename = PROP_TAG(PT_UNICODE, 0x3704);
constexpr uint32_t PidTagAttachMethod = PROP_TAG(PT_LONG, 0x3705);
constexpr uint32_t PidTagAttachLongFilename = PROP_TAG(PT_UNICODE, 0x3707);
constexpr uint32_t PidTagRenderingPosition = PROP_TAG(PT_LONG, 0x370B);
constexpr uint32_t PidTagAttachMimeTag = PROP_TAG(PT_UNICODE, 0x370E);
constexpr uint32_t PidTagAttachContentId = PROP_TAG(PT_UNICODE, 0x3712);
constexpr uint32_t PidTagAttachContentLocation = PROP_TAG(PT_UNICODE, 0x3713);
constexpr uint32_t PidTagAttachFlags = PROP_TAG(PT_LONG, 0x3714);
// The highest ordinary id here, just under 0x8000, where the range for named properties begins and
// CMapiPropBag::Set refuses a tag.
constexpr uint32_t PidTagAttachmentHidden = PROP_TAG(PT_BOOLEAN, 0x7FFE);
constexpr uint32_t PidTagDisplayType = PROP_TAG(PT_LONG, 0x3900);
constexpr uint32_t PidTagSmtpAddress = PROP_TAG(PT_UNICODE, 0x39FE);
constexpr uint32_t PidTagTransmittableDisplayName = PROP_TAG(PT_UNICODE, 0x3A20);
constexpr uint32_t PidTagRecordKey = PROP_TAG(PT_BINARY, 0x0FF9);
constexpr uint32_t PidTagRowid = PROP_TAG(PT_LONG, 0x3000);
constexpr uint32_t PidTagInternetCodepage = PROP_TAG(PT_LONG, 0x3FDE);
constexpr uint32_t PidTagMessageCodepage = PROP_TAG(PT_LONG, 0x3FFD);
constexpr uint32_t PidTagLastModifierName = PROP_TAG(PT_UNICODE, 0x3FFA);
// Contact (PidTag 0x3Axx)
constexpr uint32_t PidTagGeneration = PROP_TAG(PT_UNICODE, 0x3A05);
constexpr uint32_t PidTagGivenName = PROP_TAG(PT_UNICODE, 0x3A06);
constexpr uint32_t PidTagBusinessTelephoneNumber = PROP_TAG(PT_UNICODE, 0x3A08);
constexpr uint32_t PidTagHomeTelephoneNumber = PROP_TAG(PT_UNICODE, 0x3A09);
constexpr uint32_t PidTagInitials = PROP_TAG(PT_UNICODE, 0x3A0A);
constexpr uint32_t PidTagSurname = PROP_TAG(PT_UNICODE, 0x3A11);
constexpr uint32_t PidTagPostalAddress = PROP_TAG(PT_UNICODE, 0x3A15);
constexpr uint32_t PidTagCompanyName = PROP_TAG(PT_UNICODE, 0x3A16);
constexpr uint32_t PidTagTitle = PROP_TAG(PT_UNICODE, 0x3A17);
constexpr uint32_t PidTagDepartmentName = PROP_TAG(PT_UNICODE, 0x3A18);
constexpr uint32_t PidTagOfficeLocation = PROP_TAG(PT_UNICODE, 0x3A19);
constexpr uint32_t PidTagBusiness2TelephoneNumber = PROP_TAG(PT_UNICODE, 0x3A1B);
constexpr uint32_t PidTagMobileTelephoneNumber = PROP_TAG(PT_UNICODE, 0x3A1C);
constexpr uint32_t PidTagRadioTelephoneNumber = PROP_TAG(PT_UNICODE, 0x3A1D);
constexpr uint32_t PidTagOtherTelephoneNumber = PROP_TAG(PT_UNICODE, 0x3A1F);
constexpr uint32_t PidTagPrimaryFaxNumber = PROP_TAG(PT_UNICODE, 0x3A23);
constexpr uint32_t PidTagBusinessFaxNumber = PROP_TAG(PT_UNICODE, 0x3A24);
constexpr uint32_t PidTagCountry = PROP_TAG(PT_UNICODE, 0x3A26);
constexpr uint32_t PidTagLocality = PROP_TAG(PT_UNICODE, 0x3A27);
constexpr uint32_t PidTagStateOrProvince = PROP_TAG(PT_UNICODE, 0x3A28);
constexpr uint32_t PidTagStreetAddress = PROP_TAG(PT_UNICODE, 0x3A29);
constexpr uint32_t PidTagPostalCode = PROP_TAG(PT_UNICODE, 0x3A2A);
constexpr uint32_t PidTagHome2TelephoneNumber = PROP_TAG(PT_UNICODE, 0x3A2F);
constexpr uint32_t PidTagBirthday = PROP_TAG(PT_SYSTIME, 0x3A42);
constexpr uint32_t PidTagMiddleName = PROP_TAG(PT_UNICODE, 0x3A44);
constexpr uint32_t PidTagDisplayNamePrefix = PROP_TAG(PT_UNICODE, 0x3A45);
constexpr uint32_t PidTagProfession = PROP_TAG(PT_UNICODE, 0x3A46);
constexpr uint32_t PidTagNickname = PROP_TAG(PT_UNICODE, 0x3A4F);
constexpr uint32_t PidTagBusinessHomePage = PROP_TAG(PT_UNICODE, 0x3A51);
// The parts of the home address are ordinary tags, while those of the work address are the named
// PidLidWorkAddress* tags below. Code that fills both therefore needs Set for one and SetNamed for
// the other.
constexpr uint32_t PidTagHomeAddressCity = PROP_TAG(PT_UNICODE, 0x3A59);
constexpr uint32_t PidTagHomeAddressCountry = PROP_TAG(PT_UNICODE, 0x3A5A);
constexpr uint32_t PidTagHomeAddressPostalCode = PROP_TAG(PT_UNICODE, 0x3A5B);
constexpr uint32_t PidTagHomeAddressStateOrProvince = PROP_TAG(PT_UNICODE, 0x3A5C);
constexpr uint32_t PidTagHomeAddressStreet = PROP_TAG(PT_UNICODE, 0x3A5D);

// Values
constexpr int32_t MAPI_ORIG = 0, MAPI_TO = 1, MAPI_CC = 2, MAPI_BCC = 3;
// Separate bits to be combined with |: a read message with attachments has 0x01 | 0x10 = 0x11.
constexpr int32_t MSGFLAG_READ = 0x01, MSGFLAG_UNMODIFIED = 0x02, MSGFLAG_SUBMIT = 0x04,
                  MSGFLAG_UNSENT = 0x08, MSGFLAG_HASATTACH = 0x10;
constexpr int32_t ATTACH_BY_VALUE = 1, ATTACH_EMBEDDED_MSG = 5;
// Values for PidTagObjectType, plain numbers and not bits. Some equal constants of other
// properties (MAPI_MESSAGE and ATTACH_EMBEDDED_MSG are both 5), and as all are int32_t the
// compiler cannot tell them apart.
constexpr int32_t MAPI_MAILUSER = 6, MAPI_MESSAGE = 5, MAPI_ATTACH = 7, MAPI_FOLDER = 3, MAPI_STORE = 1;
// A single bit for PidTagStoreSupportMask, to be combined with any other support bits.
constexpr int32_t STORE_UNICODE_OK = 0x00040000;

// ---- named properties (MS-OXPROPS PidLid* / PidName*) -----------------------
inline constexpr CMapiNamedTag PidLidFileUnder{PSETID_Address, 0x8005, nullptr, PT_UNICODE};
// The numbers from 0x8000 up in these tags are names within a property set, not property ids. They
// must not be passed to PROP_TAG, since the id in a file is chosen by its writer and may differ
// from file to file.
inline constexpr CMapiNamedTag PidLidHomeAddress{PSETID_Address, 0x801A, nullptr, PT_UNICODE};
inline constexpr CMapiNamedTag PidLidHtml{PSETID_Address, 0x802B, nullptr, PT_UNICODE};
inline constexpr CMapiNamedTag PidLidWorkAddressStreet{PSETID_Address, 0x8045, nullptr, PT_UNICODE};
inline constexpr CMapiNamedTag PidLidWorkAddressCity{PSETID_Address, 0x8046, nullptr, PT_UNICODE};
inline constexpr CMapiNamedTag PidLidWorkAddressState{PSETID_Address, 0x8047, nullptr, PT_UNICODE};
inline constexpr CMapiNamedTag PidLidWorkAddressPostalCode{PSETID_Address, 0x8048, nullptr, PT_UNICODE};
inline constexpr CMapiNamedTag PidLidWorkAddressCountry{PSETID_Address, 0x8049, nullptr, PT_UNICODE};
inline constexpr CMapiNamedTag PidLidDistributionListChecksum{PSETID_Address, 0x804C, nullptr, PT_LONG};
inline constexpr CMapiNamedTag PidLidDistributionListName{PSETID_Address, 0x8053, nullptr, PT_UNICODE};
// A list of binary entries, held in CMapiValue::mv_bin. Outlook pairs it by position with
// PidLidDistributionListMembers, so both lists need the same length and order.
inline constexpr CMapiNamedTag PidLidDistributionListOneOffMembers{PSETID_Address, 0x8054, nullptr, PT_MV_BINARY};
inline constexpr CMapiNamedTag PidLidDistributionListMembers{PSETID_Address, 0x8055, nullptr, PT_MV_BINARY};
// The three e-mail slots lie 0x10 apart, with the display name at +0 and the address at +3: 0x8080
// and 0x8083, 0x8090 and 0x8093, 0x80A0 and 0x80A3. The address type at +2 is declared for the
// first slot only.
inline constexpr CMapiNamedTag PidLidEmail1DisplayName{PSETID_Address, 0x8080, nullptr, PT_UNICODE};
inline constexpr CMapiNamedTag PidLidEmail1AddressType{PSETID_Address, 0x8082, nullptr, PT_UNICODE};
inline constexpr CMapiNamedTag PidLidEmail1EmailAddress{PSETID_Address, 0x8083, nullptr, PT_UNICODE};
inline constexpr CMapiNamedTag PidLidEmail2DisplayName{PSETID_Address, 0x8090, nullptr, PT_UNICODE};
inline constexpr CMapiNamedTag PidLidEmail2EmailAddress{PSETID_Address, 0x8093, nullptr, PT_UNICODE};
inline constexpr CMapiNamedTag PidLidEmail3DisplayName{PSETID_Address, 0x80A0, nullptr, PT_UNICODE};
inline constexpr CMapiNamedTag PidLidEmail3EmailAddress{PSETID_Address, 0x80A3, nullptr, PT_UNICODE};
inline constexpr CMapiNamedTag PidLidTaskStatus{PSETID_Task, 0x8101, nullptr, PT_LONG};
inline constexpr CMapiNamedTag PidLidTaskStartDate{PSETID_Task, 0x8104, nullptr, PT_SYSTIME};
inline constexpr CMapiNamedTag PidLidTaskDueDate{PSETID_Task, 0x8105, nullptr, PT_SYSTIME};
// Stored apart from PidLidTaskStatus, so setting one in a bag does not change the other.
inline constexpr CMapiNamedTag PidLidTaskComplete{PSETID_Task, 0x811C, nullptr, PT_BOOLEAN};
inline constexpr CMapiNamedTag PidLidLocation{PSETID_Appointment, 0x8208, nullptr, PT_UNICODE};
inline constexpr CMapiNamedTag PidLidAppointmentStartWhole{PSETID_Appointment, 0x820D, nullptr, PT_SYSTIME};
inline constexpr CMapiNamedTag PidLidAppointmentEndWhole{PSETID_Appointment, 0x820E, nullptr, PT_SYSTIME};
inline constexpr CMapiNamedTag PidLidBusyStatus{PSETID_Appointment, 0x8205, nullptr, PT_LONG};
// A different property from PidLidAppointmentStartWhole, with its own set and id. A bag keeps the
// two independently, so a caller that wants both must set both.
inline constexpr CMapiNamedTag PidLidCommonStart{PSETID_Common, 0x8516, nullptr, PT_SYSTIME};
inline constexpr CMapiNamedTag PidLidCommonEnd{PSETID_Common, 0x8517, nullptr, PT_SYSTIME};
inline constexpr CMapiNamedTag PidLidLogStart{PSETID_Log, 0x8706, nullptr, PT_SYSTIME};
inline constexpr CMapiNamedTag PidLidLogEnd{PSETID_Log, 0x8708, nullptr, PT_SYSTIME};
inline constexpr CMapiNamedTag PidLidLogType{PSETID_Log, 0x8700, nullptr, PT_UNICODE};
inline constexpr CMapiNamedTag PidLidNoteColor{PSETID_Note, 0x8B00, nullptr, PT_LONG};
inline constexpr CMapiNamedTag PidLidNoteWidth{PSETID_Note, 0x8B02, nullptr, PT_LONG};
inline constexpr CMapiNamedTag PidLidNoteHeight{PSETID_Note, 0x8B03, nullptr, PT_LONG};
// Named by its string, so the lid of 0 is not used. The value is a list with one string per
// keyword (CMapiValue::mv_str), not one string with separators.
inline constexpr CMapiNamedTag PidNameKeywords{PS_PUBLIC_STRINGS, 0, u"Keywords", PT_MV_UNICODE};

// ---- our own named properties -----------------------------------------------
// The key of the database item an export wrote this item from (a message
// key of the source store). A later export into the same PST folder reads
// these to pass over the items that are already there.
inline constexpr CMapiNamedTag PidNameTarnwellSourceKey{PS_PUBLIC_STRINGS, 0, u"TarnwellSourceKey", PT_UNICODE};
