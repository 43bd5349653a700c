#include "tests/damage_campaign/pst_items.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/outlook/pst/pst_store.h"

namespace tw_damage {
namespace {

namespace fs = std::filesystem;

std::string SizeOf(const pst::PropMap& props, uint32_t tag) {
  const auto found = props.find(tag);
  return found == props.end() ? "-" : std::to_string(found->second.size());
}

std::string ItemLine(const std::string& prefix, const pst::Message& message, std::optional<uint32_t> key_tag) {
  const auto& props = message.props;
  std::string key = "-";
  if (key_tag) {
    const auto found = props.find(*key_tag);
    if (found != props.end()) key = pst::Utf8Of(pst::Utf16Of(found->second));
  }
  const auto message_class = props.find(pst::tags::kMessageClass);
  std::string attachments;
  for (const pst::Attachment& attachment : message.attachments) {
    if (!attachments.empty()) attachments += ",";
    attachments += attachment.embedded ? "msg" : SizeOf(attachment.props, pst::tags::kAttachDataBinary);
  }
  return prefix + "|key=" + key + "|class=" +
         (message_class == props.end() ? "-" : pst::Utf8Of(pst::Utf16Of(message_class->second))) +
         "|text=" + SizeOf(props, pst::tags::kBody) + "|html=" + SizeOf(props, pst::tags::kBodyHtml) +
         "|rtf=" + SizeOf(props, pst::tags::kRtfCompressed) + "|attachments=" + attachments;
}

void AddFolder(pst::PstStore& store, pst::Nid folder, const std::string& path, std::optional<uint32_t> key_tag,
               std::multiset<std::string>* lines) {
  for (pst::Nid message : store.Messages(folder)) lines->insert(ItemLine(path, store.ReadMessage(message), key_tag));
  for (const pst::FolderInfo& child : store.SubFolders(folder))
    AddFolder(store, child.nid, path + "/" + pst::Utf8Of(child.name), key_tag, lines);
}

// The tag the store gives the source key's named property, if it has one.
std::optional<uint32_t> SourceKeyTag(const pst::PstStore& store) {
  for (const auto& [name, id] : store.NamedProps())
    if (name.is_string && name.name == u"TarnwellSourceKey") return pst::MakeTag(id, pst::PT_UNICODE);
  return std::nullopt;
}

}  // namespace

std::multiset<std::string> PstItemLines(const std::string& folder) {
  std::multiset<std::string> lines;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file() || it->path().extension() != ".pst") continue;
    const std::string file = fs::relative(it->path(), folder).string();
    try {
      std::unique_ptr<pst::PstStore> store = pst::PstStore::Open(it->path().string(), /*writable=*/false);
      AddFolder(*store, store->RootFolder(), file, SourceKeyTag(*store), &lines);
    } catch (const std::exception& error) {
      lines.insert(file + "|unreadable: " + error.what());
    }
  }
  return lines;
}

}  // namespace tw_damage
