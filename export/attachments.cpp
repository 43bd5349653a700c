#include "export/attachments.h"

#include <filesystem>
#include <system_error>

#include "export/mime_writer.h"

CString FileNameOf(const CString& path) {
  const int slash = std::max(path.ReverseFind(u'/'), path.ReverseFind(u'\\'));
  return slash >= 0 ? path.Mid(slash + 1) : path;
}

std::vector<ItemAttachmentFile> AttachmentFilesFromList(const CString& paths) {
  std::vector<ItemAttachmentFile> files;
  for (const CString& path : SplitTerminatedList(paths, u';')) files.push_back({path, FileNameOf(path)});
  return files;
}

std::vector<ItemAttachmentFile> AttachmentFilesInFolder(const CString& folder,
                                                        const std::vector<std::pair<CString, CString>>& saved) {
  std::vector<ItemAttachmentFile> files;
  for (const auto& [saved_name, original_name] : saved) {
    // Saved names come from the store's safe-name helper; one that could
    // still leave the folder is not trusted.
    if (saved_name.IsEmpty() || saved_name == u"." || saved_name == u".." || saved_name.FindOneOf(u"/\\") >= 0) continue;
    files.push_back({folder + u"/" + saved_name, original_name.IsEmpty() ? saved_name : original_name});
  }
  return files;
}

AttachResult AddAttachmentsToMessage(const std::vector<ItemAttachmentFile>& files, IRdoMailWrap item) {
  AttachResult result;
  if (!item) return result;
  for (const ItemAttachmentFile& file : files) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::path(file.path.ToUtf8()), error)) {
      result.missing.push_back(file.path);
      continue;
    }
    try {
      IRdoAttachmentsWrap attachments = item.GetAttachments();
      attachments.Add(_variant_t(file.path), _variant_t::Int(0), _variant_t::Int(0), _variant_t(file.display_name));
      ++result.added;
    } catch (const _com_error& failure) {
      CString reason;
      reason.Format(u"0x%08X %s", static_cast<unsigned>(failure.Error()), failure.Description().GetString());
      result.failures.push_back({file.path, reason});
    }
  }
  return result;
}

AttachResult AddAttachmentsToMessage(const CString& paths, IRdoMailWrap item) {
  return AddAttachmentsToMessage(AttachmentFilesFromList(paths), item);
}
