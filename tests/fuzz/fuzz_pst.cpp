// Fuzz target: the PST reader. A mutated file (its checksums repaired
// first, see pst_checksums.h) is opened read-only and read completely:
// every folder of the hierarchy, every message and associated item, their
// recipients, attachments and embedded messages, and the named-property
// map; then the whole-file check a Save Mailbox run does before it trusts
// a PST (pst_verify.h), which answers damage with its report and never
// throws. A PstError is the reader's answer to damage and ends only the
// item it came from; a crash, a hang, a sanitizer report or any other
// exception is a finding. Seeds: fuzz-seeds (stores written by our engine, and the
// shared Outlook-made files).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/outlook/pst/pst_store.h"
#include "platform/outlook/pst/pst_verify.h"
#include "pst_checksums.h"

namespace {

// Bounds the walk of a damaged file whose tables repeat or loop: a sound
// store of fuzzing size never comes near it.
constexpr size_t kMaxObjects = 20000;

struct Reader {
  pst::PstStore& store;
  std::set<pst::Nid> seen;
  uint64_t total = 0;

  static uint64_t Touch(const pst::PropMap& props) {
    uint64_t sum = 0;
    for (const auto& [tag, value] : props) sum += tag + value.size() + (value.empty() ? 0 : value.back());
    return sum;
  }

  void ReadMessageTree(const pst::Message& message) {
    total += Touch(message.props);
    for (const pst::PropMap& recipient : message.recipients) total += Touch(recipient);
    for (const pst::Attachment& attachment : message.attachments) {
      total += Touch(attachment.props);
      if (attachment.embedded) ReadMessageTree(*attachment.embedded);
    }
  }

  void ReadItems(pst::Nid folder, bool associated) {
    std::vector<pst::Nid> items;
    try {
      items = store.Messages(folder, associated);
    } catch (const pst::PstError&) {
      return;
    }
    for (pst::Nid item : items) {
      if (seen.size() >= kMaxObjects || !seen.insert(item).second) continue;
      try {
        ReadMessageTree(store.ReadMessage(item));
      } catch (const pst::PstError&) {
      }
    }
  }

  void ReadFolder(pst::Nid folder) {
    if (seen.size() >= kMaxObjects || !seen.insert(folder).second) return;
    std::vector<pst::FolderInfo> children;
    try {
      const pst::FolderInfo info = store.Folder(folder);
      total += info.name.size() + info.container_class.size() + info.content_count;
      children = store.SubFolders(folder);
    } catch (const pst::PstError&) {
    }
    ReadItems(folder, false);
    ReadItems(folder, true);
    for (const pst::FolderInfo& child : children) ReadFolder(child.nid);
  }
};

// One file per process, reused for every input.
const std::string& InputPath() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("tw-fuzz-pst-" + std::to_string(::getpid()) + ".pst")).string();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  tw_fuzz::FixPstChecksums(bytes);
  const std::string& path = InputPath();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written) return 0;
  } else {
    return 0;
  }
  try {
    std::unique_ptr<pst::PstStore> store = pst::PstStore::Open(path, false);
    Reader reader{*store, {}, 0};
    reader.total += store->DisplayName().size();
    for (const auto& [name, id] : store->NamedProps()) reader.total += id + name.name.size() + name.lid;
    try {
      pst::Nid found = 0;
      store->FindFolder(u"Inbox", found);
    } catch (const pst::PstError&) {
    }
    reader.ReadFolder(store->RootFolder());
    reader.ReadFolder(store->IpmSubtree());
    reader.ReadFolder(store->DeletedItems());
    reader.ReadFolder(store->SearchRoot());
    volatile uint64_t keep = reader.total;
    (void)keep;
  } catch (const pst::PstError&) {
  }
  volatile bool passed = pst_verify::VerifyFile(path).ok();
  (void)passed;
  std::remove(path.c_str());
  return 0;
}
