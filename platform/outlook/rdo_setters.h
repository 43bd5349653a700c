// The one table of what each Redemption setter writes into the item's
// MAPI properties (rdo_setters.cpp). The wrappers in rdo.h call these three
// functions with the setter's qualified name.
#pragma once
#include <cstdint>
#include <string>
#include "platform/outlook/mapi_model.h"

enum class RdoValueKind { Text, Date, Long };

// How a setter stores its value.
enum class RdoStoreRule {
  Plain,        // the value goes to every target unchanged (empty text: removed)
  Subject,      // PidTagSubject with its prefix and normalized subject
  TextBody,     // PidTagBody; PidTagNativeBody 1
  HtmlBody,     // PidTagHtml as UTF-8 bytes, PidTagInternetCodepage 65001, native 3
  RtfBody,      // PidTagRtfCompressed (compressed), PidTagRtfInSync, native 2
  Keywords,     // split at ',' and ';' into a multi-valued text
  SentFlag,     // non-zero clears MSGFLAG_UNSENT in PidTagMessageFlags, zero sets it
  UnreadFlag,   // non-zero clears MSGFLAG_READ, zero sets it
};

struct RdoSetterTarget {
  uint32_t tag = 0;                         // an ordinary property, or
  const CMapiNamedTag* named = nullptr;     // a named property
};

struct RdoSetterEntry {
  const char* setter;       // "IRdoMailWrap::PutSubject40"
  RdoValueKind kind;
  RdoStoreRule rule;
  RdoSetterTarget targets[3];
};

// The whole table, for tests and the closing documentation; ends with a
// null setter.
const RdoSetterEntry* RdoSetterTable();
const RdoSetterEntry* FindRdoSetter(const char* setter);

// Apply a setter to a message. False when the setter is unknown or the kind
// does not match (a programming error the wrappers turn into E_FAIL).
// Dates are local-time OLE dates, stored as UTC FILETIME.
bool ApplyRdoText(CMapiMessage& message, const char* setter, const std::u16string& text);
bool ApplyRdoDate(CMapiMessage& message, const char* setter, double date);
bool ApplyRdoLong(CMapiMessage& message, const char* setter, int32_t value);

// Local-time OLE DATE to UTC FILETIME through the system's time zone.
uint64_t RdoLocalDateToFiletime(double date);
