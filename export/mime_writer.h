// The program's own MIME writer: one RFC 5322 / MIME message from the
// sender, the recipient lists, the date, the subject, a spooled body file
// and a list of attachment files. It is the fall-back of the mail writers
// when the managed EML builder fails.
//
// What it writes: the header lines From, To, Bcc, Cc, Date, Subject (a line
// only for a value that gives something; Subject always), the fixed block
// (MIME-Version, multipart/mixed with the fixed boundary, X-Priority,
// X-MSMail-Priority, X-MimeOLE), a preamble, one body part in UTF-8, one
// base64 part per readable attachment, and the closing delimiter. Header
// values lose CR, LF and other control characters; non-ASCII text goes
// into RFC 2047 encoded words. The file is written under a temporary name
// and renamed when complete. Nothing here logs.
#pragma once
#include <string>
#include <vector>

#include "export/attachments.h"
#include "platform/base/CString.h"

// The fixed boundary of every message this writer makes.
inline constexpr const char* kMimeBoundary = "----=_NextPart_000_000D_01C2A06C.7F8E75B0";

struct EmlMessage {
  CString from;         // one address or display name
  CString to;           // ","-separated, usually ","-terminated
  CString cc;           // the same
  CString bcc;          // the same
  CString date;         // a date text (local time); no Date line when it gives no date
  CString subject;      // written as it is (controls removed)
  CString body_kind;    // "txt", "html", "rtf"; anything else is written as plain text
  CString body_path;    // spooled body file; missing or empty gives an empty body
  // Each readable file becomes a base64 part named by its display name
  // (AttachmentFilesFromList for a ";"-separated path list).
  std::vector<ItemAttachmentFile> attachments;
};

struct EmlWriteResult {
  bool written = false;                      // the file stands complete at the target
  CString failure;                           // why not: the system's reason ("No space left on device")
  std::vector<CString> skipped_attachments;  // attachment paths that could not be read
};

// The message's text, as WriteEmlFile writes it; the attachment paths that
// could not be read (and are left out) go to `skipped_attachments`.
std::string EmlMessageText(const EmlMessage& message, std::vector<CString>* skipped_attachments);

// Writes `message` to `target_path`. Any file already at the path is
// removed first, so a failed write never leaves a stale message to import.
EmlWriteResult WriteEmlFile(const CString& target_path, const EmlMessage& message);

// A header value made safe for one header line: CR, LF and other control
// characters (tab becomes a blank) removed, outer blanks trimmed.
CString CleanHeaderValue(const CString& value);

// The entries of a separator-terminated list: every non-empty piece after
// trimming blanks, the text after the last separator included (a list whose
// terminator was lost keeps its last entry).
std::vector<CString> SplitTerminatedList(const CString& list, char16_t separator);

// The entries of a ","-separated address list: as SplitTerminatedList, but
// a "," inside double quotes or angle brackets does not split ("Doe, John"
// <jd@example.com> is one entry).
std::vector<CString> SplitAddressList(const CString& list);
