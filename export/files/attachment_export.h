// The attachment mode of the list export: every attachment of a listed
// item written as a plain file into a folder of its own.
//
// The store's collector saves the item's attachments first (into the
// attachments folder of the temporary folder: long values segment by
// segment, compressed values decompressed, a value that cannot be read
// whole leaves no file there). Each saved file is then copied into the
// destination under a temporary name and renamed only when the copy is
// whole, so the destination never holds part of an attachment. Names come
// from the records: they pass the list export's name cleaner and are made
// unique in the destination folder, so nothing already there, from this run
// or an earlier one, is overwritten, and no name leaves the folder.
//
// Runs on the export worker; holds the spool lock while it uses the
// attachments folder. No windows, no log of its own: what failed comes back.
#pragma once
#include <vector>

#include "export/written_output.h"
#include "platform/base/CString.h"
#include "store/attachment_spool.h"

class CMainDlgMembers;
class OutputNames;

struct AttachmentExportResult {
  int saved = 0;   // files written whole into the folder
  int failed = 0;  // attachments of the item that were not written (no file left)
  // One line per attachment not written: its name (or "attachment") + ": " + why.
  std::vector<CString> failures;
  // The names the files got in the folder, in order.
  std::vector<CString> written_names;
  // The same files with their paths and identities as written.
  std::vector<WrittenFile> written_files;
};

// Each attachment's name: the original name (the display name the store
// kept) split into stem and extension, through the list export's cleaner
// and its book of names (export/output_names.h).
//
// 2007 layout: the item's attachments are the entries of the attachment
// index whose whole keys are in `attachment_key_text` (the row's reference
// column). Every matching entry is saved, in index order.
AttachmentExportResult SaveItemAttachments2007(CMainDlgMembers* dialog, const CString& attachment_key_text,
                                               const CString& folder, OutputNames* names = nullptr);

// 2010 layout: the item's body row is the embedded-item node of the body
// table named by `reference` ("Folders" becomes "Body") whose message id is
// exactly `item_key`; an empty key or no such node saves nothing (never
// another item's attachments). Every attachment node of that row is saved.
// `open_tables`: the body tables kept open across the calls of one run (null:
// opened afresh for this call).
AttachmentExportResult SaveItemAttachments2010(CMainDlgMembers* dialog, const CString& reference,
                                               const CString& item_key, const CString& folder,
                                               OutputNames* names = nullptr,
                                               AttachmentTables2010* open_tables = nullptr);

// By layout ("2007" or "2010"; anything else saves nothing). `item_key` is
// the row's column 0, `reference` its column 3. `names` is the run's book of
// names handed out (null: one for this call only); names already on disk
// are never taken.
AttachmentExportResult SaveListedItemAttachments(CMainDlgMembers* dialog, const CString& layout,
                                                 const CString& item_key, const CString& reference,
                                                 const CString& folder, OutputNames* names = nullptr,
                                                 AttachmentTables2010* open_tables = nullptr);

// Copies `source` to `target` through a temporary file beside it that is
// renamed when whole, never over anything that stands at `target`. False
// (with the reason in *why, the temporary file removed and no target made)
// on any read or write failure. *written: the copy's identity.
bool CopyFileWhole(const CString& source, const CString& target, CString* why, FileIdentity* written = nullptr);
