// The attachment mode of the list export; see attachment_export.h.
#include "export/files/attachment_export.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "export/attachments.h"
#include "export/output_names.h"
#include "platform/base/file.h"
#include "platform/base/held_folder.h"
#include "platform/base/paths.h"
#include "store/attachment_spool.h"
#include "store/record_lists.h"
#include "util/spool_lock.h"

namespace {

// The stem and extension of an attachment's name: the extension is the
// part from the last dot when it is a plain short suffix ("report.txt"),
// otherwise the whole name is the stem ("../../evil", "a.b/c").
void SplitAttachmentName(const CString& name, CString& stem, CString& extension) {
  stem = name;
  extension.Empty();
  const int dot = name.ReverseFind(u'.');
  if (dot <= 0 || name.GetLength() - dot > 16) return;
  const CString suffix = name.Mid(dot);
  for (int i = 1; i < suffix.GetLength(); ++i) {
    const char16_t c = suffix[i];
    if (c < 0x20 || c == u'/' || c == u'\\' || c == u'.' || c == u' ') return;
  }
  if (suffix.GetLength() < 2) return;
  stem = name.Left(dot);
  extension = suffix;
}

// The path an attachment gets in `folder`: its original name when that is
// safe, cleaned otherwise, numbered when taken (in this run or on disk).
CString TargetPath(OutputNames& names, const CString& folder, const CString& original, const CString& saved_name) {
  CString stem, extension;
  SplitAttachmentName(original.IsEmpty() ? saved_name : original, stem, extension);
  return names.TakeFile(folder, stem, extension, u"attachment");
}

CString SystemReason(int error_number) { return CString::FromUtf8(std::strerror(error_number)); }

// Copies what the collector saved for the current item into `folder`.
void CopySavedAttachments(const CString& folder, OutputNames& names, AttachmentExportResult& result) {
  if (g_AttachmentFailures > 0) {
    // The collector keeps no file of an attachment it could not read whole;
    // it does not keep the name either.
    result.failed += g_AttachmentFailures;
    CString line;
    line.Format(u"attachment: %d attachment(s) of the item could not be read from the database",
                g_AttachmentFailures);
    result.failures.push_back(line);
  }
  if (g_SavedAttachments.GetCount() == 0) return;
  // Made with its missing levels, or taken when it stands there, without
  // following a link below the held destination.
  if (MakeFolderPathWithoutFollowingLinks(folder.ToUtf8()) != 0) {
    const int error_number = errno;
    for (const PairNode& saved : g_SavedAttachments) {
      ++result.failed;
      result.failures.push_back((saved.second.IsEmpty() ? saved.first : saved.second) +
                                u": the folder cannot be created: " + FileCannotBeMadeReason(error_number));
    }
    return;
  }
  for (const PairNode& saved : g_SavedAttachments) {
    const CString source = PathJoin(AttachmentFolder(), saved.first);
    const CString target = TargetPath(names, folder, saved.second, saved.first);
    CString why = u"no name inside the destination folder can be made";
    FileIdentity written;
    if (!target.IsEmpty() && CopyFileWhole(source, target, &why, &written)) {
      ++result.saved;
      result.written_names.push_back(FileNameOf(target));
      result.written_files.push_back({target, written});
    } else {
      ++result.failed;
      result.failures.push_back((saved.second.IsEmpty() ? saved.first : saved.second) + u": " + why);
    }
  }
}

}  // namespace

bool CopyFileWhole(const CString& source, const CString& target, CString* why, FileIdentity* written) {
  std::string source_why;
  if (!IsRegularFileOrLinkToOne(source.ToUtf8(), &source_why)) {
    if (why) *why = u"cannot read the saved attachment: " + CString::FromUtf8(source_why);
    return false;
  }
  FILE* in = std::fopen(source.ToUtf8().c_str(), "rb");
  if (!in) {
    if (why) *why = u"cannot read the saved attachment: " + SystemReason(errno);
    return false;
  }
  AtomicFile out;
  if (!out.Create(target.ToUtf8())) {
    const int error_number = errno;
    std::fclose(in);
    if (why) *why = u"cannot create the file: " + FileCannotBeMadeReason(error_number);
    return false;
  }
  char buffer[64 * 1024];
  bool complete = true;
  CString reason;
  for (;;) {
    const size_t got = std::fread(buffer, 1, sizeof buffer, in);
    if (got > 0 && std::fwrite(buffer, 1, got, out.stream()) != got) {
      complete = false;
      reason = u"cannot write the file: " + SystemReason(errno);
      break;
    }
    if (got < sizeof buffer) {
      if (std::ferror(in)) {
        complete = false;
        reason = u"cannot read the saved attachment: " + SystemReason(errno);
      }
      break;
    }
  }
  std::fclose(in);
  // The name was free when the book gave it out; whatever took it since stays.
  if (complete && !out.Commit(AtomicFile::Replacing::kNoReplace)) {
    complete = false;
    reason = u"cannot write the file: " + SystemReason(errno);
  }
  // Not committed: the destructor removes the temporary file.
  if (!complete && why) *why = reason;
  if (complete && written) *written = out.written();
  return complete;
}

AttachmentExportResult SaveItemAttachments2007(CMainDlgMembers* dialog, const CString& attachment_key_text,
                                               const CString& folder, OutputNames* names) {
  AttachmentExportResult result;
  OutputNames own_names;
  // The attachments folder and its lists are shared with the preview.
  CSpoolLock spool_lock;
  BeginItemAttachments();
  if (!SplitAttachmentKeys(attachment_key_text).empty()) CollectAttachments(dialog, attachment_key_text);
  CopySavedAttachments(folder, names ? *names : own_names, result);
  BeginItemAttachments();  // no copy of the item is left in the temporary folder
  return result;
}

AttachmentExportResult SaveItemAttachments2010(CMainDlgMembers* dialog, const CString& reference,
                                               const CString& item_key, const CString& folder, OutputNames* names,
                                               AttachmentTables2010* open_tables) {
  AttachmentExportResult result;
  OutputNames own_names;
  if (item_key.IsEmpty()) return result;
  CString body_table = reference;
  body_table.Replace(u"Folders", u"Body");
  // The item's own body row only: same table, the whole key.
  const EmbeddedItemNode* body_row = FindEmbeddedItem(body_table, item_key);
  const CString embedded_key = body_row ? body_row->embedded_key : CString();
  if (embedded_key.IsEmpty()) return result;
  CSpoolLock spool_lock;
  BeginItemAttachments();
  ExtractMessageAttachments(dialog, embedded_key, open_tables);
  CopySavedAttachments(folder, names ? *names : own_names, result);
  BeginItemAttachments();
  return result;
}

AttachmentExportResult SaveListedItemAttachments(CMainDlgMembers* dialog, const CString& layout,
                                                 const CString& item_key, const CString& reference,
                                                 const CString& folder, OutputNames* names,
                                                 AttachmentTables2010* open_tables) {
  if (layout == u"2007") return SaveItemAttachments2007(dialog, reference, folder, names);
  if (layout == u"2010") return SaveItemAttachments2010(dialog, reference, item_key, folder, names, open_tables);
  return AttachmentExportResult{};
}
