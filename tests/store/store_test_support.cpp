#include "tests/store/store_test_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "edbwriter/store_layouts.h"
#include "platform/base/CString.h"
#include "store/folder_tree_2007.h"
#include "tests/tools/store-dump/store_dump.h"

namespace tw_store_test {

using tw_store_samples::Folder;
using tw_store_samples::Store;
using tw_store_samples::StoreLayout;

namespace {
struct Scratch {
  std::string path;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "test-store-XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};
}  // namespace

const std::string& ScratchFolder() {
  static Scratch scratch;
  return scratch.path;
}

std::string SampleFile(const std::string& sample) {
  static std::map<std::string, std::string> written;
  auto found = written.find(sample);
  if (found != written.end()) return found->second;
  const std::string path = ScratchFolder() + "/" + sample + ".edb";
  tw_store_samples::WriteStoreSample(sample, path);
  return written[sample] = path;
}

std::string WriteFile(const tw_edbw::Database& db, const std::string& file_name) {
  const std::string path = ScratchFolder() + "/" + file_name;
  tw_edbw::WriteDatabase(db, path);
  return path;
}

const char* LayoutOf(const Store& store) { return tw_store_samples::LayoutWord(store.layout); }

namespace {
void AddFolder(const Folder& folder, StoreLayout layout, int depth, std::string& out) {
  CString name(folder.ShownName(layout));
  if (layout == StoreLayout::k2007) name.Remove(u'/');
  // The 2007 tree takes the kind from the sorted path key, cleaned as the
  // sort cleans it ("IPF.Note" shows as "IPF_Note"; the tree's icons know
  // both forms).
  CString kind = CString::FromUtf8(folder.Kind());
  if (layout == StoreLayout::k2007) kind = CleanFolderPathKey(kind);
  out += std::string(static_cast<size_t>(depth) * 2, ' ') + "folder " + tw_store_dump::EscapeDumpText(name) +
         " kind=" + tw_store_dump::EscapeDumpText(kind) + "\n";
  for (const Folder& child : folder.children) AddFolder(child, layout, depth + 1, out);
}
}  // namespace

std::string ExpectedListing(const Store& store) {
  std::string out;
  for (const auto& mailbox : store.mailboxes) {
    const std::string number = store.is_public ? "public_folder" : mailbox.NumberText(store.layout);
    out += "mailbox " + tw_store_dump::EscapeDumpText(CString(mailbox.ShownName())) + " number=" + number + "\n";
    for (const Folder& folder : mailbox.folders) AddFolder(folder, store.layout, 1, out);
  }
  return out;
}

namespace {
struct Node {
  std::string line;
  std::vector<Node> children;
};
size_t Indent(const std::string& line) { return line.find_first_not_of(' '); }
std::string Serialize(std::vector<Node>& nodes) {
  std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) { return a.line < b.line; });
  std::string out;
  for (Node& node : nodes) out += node.line + "\n" + Serialize(node.children);
  return out;
}
}  // namespace

std::string SortedSiblings(const std::string& listing) {
  std::vector<Node> roots;
  std::vector<std::pair<size_t, std::vector<Node>*>> open = {{0, &roots}};
  std::istringstream in(listing);
  std::string line;
  std::vector<Node*> last_at;  // by indent level
  while (std::getline(in, line)) {
    const size_t level = line.rfind("mailbox ", 0) == 0 || line.rfind("ending ", 0) == 0 ? 0 : Indent(line) / 2;
    if (last_at.size() > level) last_at.resize(level);
    std::vector<Node>* siblings = level == 0 || last_at.empty() ? &roots : &last_at.back()->children;
    siblings->push_back(Node{line, {}});
    last_at.push_back(&siblings->back());
  }
  return Serialize(roots);
}

}  // namespace tw_store_test
