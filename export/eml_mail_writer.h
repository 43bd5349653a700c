// A mail item as an RFC 5322 file: the fields gathered from the item and
// its record (both store layouts), the file written by the managed EML
// builder (CMRegex::ReCreateEML) or, where the export allows it, by the
// program's own MIME writer, and the "eml" output of both exports. The
// PST, MSG and HTML outputs import the same text, built in memory
// (mail_writer.cpp).
//
// Sender and recipients: the sender keeps the item's text and gets one
// address appended when it has none (transport headers' From, else the
// sender column); To, Cc and Bcc are every address of the transport
// headers' field of that exact name, else the item's own text, else (To
// only) the recipient columns. The list export's 2007 mail instead keeps
// its list row's sender and recipients, each field taking the headers'
// entries only where the row lost some of them. The subject is kept as it
// is; the date goes on in the one culture-free text form (item_dates.h).
#pragma once
#include <string>
#include <vector>

#include "export/attachments.h"
#include "export/item_export.h"
#include "platform/base/CString.h"

struct MailEmlFields {
  CString from, to, cc, bcc;  // to/cc/bcc ", "-joined entries ("Name" <addr> or addr)
  CString date;               // FormatItemDate form; empty when the item's date gives none
  CString subject;
  CString body_kind;          // "html" or "txt"
  CString body_path;          // the body file; empty for no body
  std::vector<ItemAttachmentFile> attachments;  // existing files only
  // What the item's record and files held that the fields miss (its record
  // when it could not be read here, a saved attachment file that is gone);
  // the writer adds them to the item's losses (item_frame.h LogItemWritten).
  std::vector<CString> problems;
};

// The transport headers of a message record (column S7d, inline or a long
// value), as text; empty without a record or a value.
CString ReadTransportHeaders(edb_record_t* record);

// The fields of a mail item in `export_kind`. Reads the item's record (the
// one the walk read, else its table row) and writes the no-body fallback
// file of the 2007 layout (the cached body text, UTF-16LE with its mark)
// into `temp_folder`.
MailEmlFields GatherMailEmlFields(const ExportItem& item, const CString& temp_folder, ExportKind export_kind);

// Writes the mail to `path` (any file there is removed first): the managed
// builder, and when it throws, the MIME writer. A mail without a date, or
// with an attachment whose display name is not its file name, goes to the
// MIME writer directly (the builder would date it with the time of
// writing, and names a part after its file only).
// False with `why` when no file stands at `path` afterwards. An attachment
// that could not be read is left out (the others are written) and its path
// comes back in `skipped_attachments`.
bool WriteMailEmlFile(const MailEmlFields& fields, const CString& path, CString* why,
                      std::vector<CString>* skipped_attachments = nullptr);

// The text WriteMailEmlFile would write, built in memory for a mail that
// is imported at once: no file is made. False with `why` when no text
// could be made.
bool BuildMailEmlText(const MailEmlFields& fields, std::string* text, CString* why,
                      std::vector<CString>* skipped_attachments = nullptr);

// The problems of a mail whose file left attachments out (each one named).
void AddSkippedAttachmentProblems(const std::vector<CString>& skipped, std::vector<CString>* problems);

// The "eml" output of a mail item: the file context.output_path(item,
// ".eml"), the MIME writer as fall-back in both exports (a builder failure
// must not lose the mail); logs and counts as item_export.h states.
ItemWriteResult WriteMailEmlItem(const ExportItem& item, ItemExportContext& context);

// The saved-line label of a mail in an export, layout and mode ("" when the
// export writes no line for it; the item is still counted).
CString MailSavedLabel(ExportKind export_kind, int layout, ItemOutputMode mode);
