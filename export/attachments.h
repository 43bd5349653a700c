// The attachment files of an exported item and how they are attached to an
// item made through Redemption. The store saves an item's attachments into
// one attachments folder under safe names and keeps each original name
// beside it; here those become (path, display name) pairs that every
// writer takes. Only adds: saving the item is the caller's business.
// Nothing here logs; the failures come back for the caller's log.
#pragma once
#include <utility>
#include <vector>

#include "platform/base/CString.h"
#include "platform/outlook/rdo.h"

struct ItemAttachmentFile {
  CString path;          // the file to attach
  CString display_name;  // the name the reader sees (the original name)
};

// The entries of a ";"-separated path list (a list whose final ";" was
// lost keeps its last entry), each shown under its own file name.
std::vector<ItemAttachmentFile> AttachmentFilesFromList(const CString& paths);

// The files saved into `folder`: one per (saved name, original name) pair,
// in order; the original name is the display name (the saved name when the
// original is empty). A saved name that is empty, "." or "..", or holds a
// path separator is no file of the folder and is left out.
std::vector<ItemAttachmentFile> AttachmentFilesInFolder(const CString& folder,
                                                        const std::vector<std::pair<CString, CString>>& saved);

// The same over the store's list of saved attachments (any range of nodes
// with `first` the saved name and `second` the original name).
template <class Nodes>
std::vector<ItemAttachmentFile> AttachmentFilesFromSaved(const CString& folder, const Nodes& nodes) {
  std::vector<std::pair<CString, CString>> saved;
  for (const auto& node : nodes) saved.emplace_back(node.first, node.second);
  return AttachmentFilesInFolder(folder, saved);
}

struct AttachmentFailure {
  CString path;
  CString reason;
};

struct AttachResult {
  int added = 0;
  std::vector<CString> missing;             // listed files that do not exist (skipped)
  std::vector<AttachmentFailure> failures;  // files whose adding failed
};

// Adds every existing file to `item`, in order, passing its display name.
// A file that fails to attach is reported and the rest are still added. A
// null item adds nothing. Never raises.
AttachResult AddAttachmentsToMessage(const std::vector<ItemAttachmentFile>& files, IRdoMailWrap item);
// The same for a ";"-separated path list.
AttachResult AddAttachmentsToMessage(const CString& paths, IRdoMailWrap item);

// The last component of a path ("/" or "\" separated).
CString FileNameOf(const CString& path);
