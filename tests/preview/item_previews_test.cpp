// The previews over the store samples: every listed item of the 2007 and
// 2010 layouts is clicked through the preview thread's procedure, and the
// written pages, the chosen body file and the browser's address are
// compared with the sample's description.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include "edbwriter/store_samples.h"
#include "edbwriter/store_layouts.h"
#include "platform/base/paths.h"
#include "preview/body_selection.h"
#include "preview/current_item.h"
#include "preview/preview_dispatch.h"
#include "preview/preview_pages.h"
#include "preview_test_support.h"
#include "store/attachment_spool.h"
#include "store/body_spool.h"
#include "store/folder_listing.h"
#include "store/item_list_row.h"
#include "store/store_globals.h"
#include "store/table_list.h"
#include "tests/store/store_test_support.h"
#include "tests/tools/store-dump/store_dump.h"
#include "util/util_globals.h"

namespace {

using tw_store_samples::Item;
using tw_store_samples::StoreLayout;

CString KeyText(const Item& item) {
  CString key;
  key.Format(u"%llx", static_cast<unsigned long long>(item.key));
  return key;
}

// The body file each layout shows, by the order in which bodies are tried.
const char16_t* ExpectedBodyFile(const Item& item, StoreLayout layout) {
  if (item.kind == "distlist") return u"body.html";
  if (layout == StoreLayout::k2007) {
    if (!item.body.text.empty()) return u"textbody.txt";
    if (!item.body.html.empty()) return u"htmlbody.html";
    if (!item.body.rtf.empty()) return u"rtfbody.txt";
    return item.kind == "notes" || item.kind == "contact" ? u"blank.html" : u"blank.txt";
  }
  if (!item.body.rtf.empty()) return u"rtfbody.txt";
  if (!item.body.html.empty()) return u"blank.html";
  return u"blank.txt";
}

const char16_t* ExpectedLayout(const std::string& kind, StoreLayout layout) {
  if (kind == "activity" && layout == StoreLayout::k2007) return kActivityFrameLayout;
  if (kind == "notes" || kind == "distlist") return kNotesFrameLayout;
  if (kind == "appointment" || kind == "task" || kind == "contact") return kSideBySideFrameLayout;
  return kMailFrameLayout;
}

std::string Utf16Units(const std::u16string& text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

bool HoldsUnreadableBodyText(const std::string& bytes) {
  const CString sentence = kUnreadableBodyText;
  return bytes == sentence.ToUtf8() || bytes == Utf16Units(sentence.str());
}

// What the chosen body file holds: the RTF body's plain text as UTF-8 (all
// of it, not one byte per character), the 2007 text body as UTF-8, the
// 2010 builders' own text file as UTF-16LE units.
void ExpectBodyContent(const Item& item, StoreLayout layout, const std::filesystem::path& temp) {
  const CString body_file = ExpectedBodyFile(item, layout);
  if (body_file == u"rtfbody.txt") {
    EXPECT_FALSE(g_RtfBodyText.IsEmpty());
    EXPECT_EQ(tw_preview_test::ReadBytes(temp / "rtfbody.txt"), g_RtfBodyText.ToUtf8());
  } else if (body_file == u"textbody.txt") {
    EXPECT_EQ(tw_preview_test::ReadBytes(temp / "textbody.txt"), CString(item.body.text).ToUtf8());
  } else if (layout == StoreLayout::k2010 && body_file == u"blank.txt" && !item.body.text.empty() &&
             (item.kind == "appointment" || item.kind == "task" || item.kind == "contact")) {
    EXPECT_EQ(tw_preview_test::ReadBytes(temp / "blank.txt"), Utf16Units(item.body.text));
  }
}

struct Clicked {
  std::map<std::string, int> kinds;
  int without_body_or_attachments = 0;
  int mails = 0;
  int with_reply_to = 0;
  int with_attachments = 0;
};

Clicked ClickEveryItem(const std::string& sample) {
  Clicked clicked;
  const auto& store = tw_store_samples::StoreSample(sample);
  std::map<CString, const Item*> items;
  for (const auto& mailbox : store.mailboxes)
    for (const auto* folder : tw_store_samples::AllFolders(mailbox))
      for (const Item* item : folder->ListedItems()) items[KeyText(*item)] = item;

  tw_store_dump::HeadlessScan scan;
  scan.Run(CString::FromUtf8(tw_store_test::SampleFile(sample)), CString::FromUtf8(tw_store_test::LayoutOf(store)));
  EXPECT_EQ(g_LastScanEnding, ScanEnding::kSuccess);
  CMainDlgMembers& dialog = scan.Dialog();
  CTreeCtrl& tree = dialog.m_wndTree;
  std::vector<HTREEITEM> folders;
  for (HTREEITEM mailbox = tree.GetChildItem(dialog.m_hRootItem); mailbox; mailbox = tree.GetNextSiblingItem(mailbox)) {
    std::vector<HTREEITEM> stack{mailbox};
    while (!stack.empty()) {
      HTREEITEM item = stack.back();
      stack.pop_back();
      for (HTREEITEM child = tree.GetChildItem(item); child; child = tree.GetNextSiblingItem(child)) {
        folders.push_back(child);
        stack.push_back(child);
      }
    }
  }
  for (HTREEITEM folder : folders) {
    LoadFolderItems(&dialog, folder);
    CListCtrl& list = dialog.m_wndList;
    for (int row = 0; row < list.GetItemCount(); ++row) {
      const CString type = list.GetItemText(row, kItemColumnType);
      auto found = items.find(list.GetItemText(row, kItemColumnKey));
      if (found == items.end()) continue;
      const Item& item = *found->second;
      SCOPED_TRACE(sample + " " + KeyText(item).ToUtf8());
      list.SetSelectionMark(row);
      PreviewItemThreadProc(&dialog);
      ++clicked.kinds[item.kind];
      if (type == u"mail") ++clicked.mails;

      EXPECT_TRUE(dialog.m_wndTree.IsWindowEnabled());
      EXPECT_TRUE(dialog.m_wndList.IsWindowEnabled());
      EXPECT_EQ(g_BodyFilePath, PathJoin(g_TempFolder, ExpectedBodyFile(item, store.layout)));
      const std::filesystem::path temp(g_TempFolder.ToUtf8());
      ExpectBodyContent(item, store.layout, temp);
      if (item.body.text.empty() && item.body.html.empty() && item.body.rtf.empty() && !item.HasAttachments() &&
          item.kind != "distlist") {
        // Its record read whole, nothing was lost: neither text says so.
        ++clicked.without_body_or_attachments;
        EXPECT_FALSE(HoldsUnreadableBodyText(tw_preview_test::ReadBytes(g_BodyFilePath.ToUtf8())));
        EXPECT_TRUE(g_UnreadAttachmentNames.empty());
        if (!(store.layout == StoreLayout::k2010 && item.kind == "notes")) {
          EXPECT_LT(tw_preview_test::ReadUtf16Page(temp / "header.html").Find(u"could not be read"), 0);
        }
      }
      if (store.layout == StoreLayout::k2010 && item.kind == "notes") {
        // A 2010 note is its body alone.
        EXPECT_EQ(dialog.m_wndBrowser.GetLocationURL(), g_BodyFilePath);
        continue;
      }
      EXPECT_EQ(dialog.m_wndBrowser.GetLocationURL(), PathJoin(g_TempFolder, u"strEmlPath.html"));
      CString header = tw_preview_test::ReadUtf16Page(temp / "header.html");
      EXPECT_GE(header.Find(HtmlEscape(CString(item.FullSubject()))), 0) << header.ToUtf8();
      CString frameset = tw_preview_test::ReadUtf16Page(temp / "strEmlPath.html");
      EXPECT_EQ(frameset.Find(CString(u"<html><head></head><frameset ") + ExpectedLayout(item.kind, store.layout) + u">"), 0)
          << frameset.ToUtf8();
      EXPECT_GE(frameset.Find(u"<frame src='" + BodyFrameSource(g_BodyFilePath) + u"'></frameset></html>"), 0);
      if (item.kind == "distlist") {
        const std::string members = tw_preview_test::ReadBytes(temp / "body.html");
        CString page = members.empty() ? CString() : tw_preview_test::ReadUtf16Page(temp / "body.html");
        if (store.layout == StoreLayout::k2007) {
          // Each member whole from its entry id: the comma in "Smith, John"
          // and every letter of a name kept, one "name [address]" a line.
          CString expected;
          for (const auto& member : item.members)
            expected += HtmlEscape(CString(member.name)) + u" [" + HtmlEscape(CString(member.address)) + u"]<br>";
          EXPECT_EQ(page, expected);
        }
        for (const auto& member : item.members)
          EXPECT_GE(page.MakeLower().Find(CString(member.address).MakeLower()), 0) << page.ToUtf8();
      }
      if (store.layout == StoreLayout::k2010 && item.kind == "task" && item.body.rtf.empty() &&
          item.body.html.empty() && item.body.text.empty()) {
        EXPECT_EQ(tw_preview_test::ReadBytes(temp / "blank.txt"), std::string(".\0.\0.\0.\0.\0.\0", 12));
      }
      if (store.layout == StoreLayout::k2010 && type == u"mail") {
        // To comes from the "To: " line, never from the "Reply-To: " line before it.
        if (!item.reply_to.address.empty()) {
          ++clicked.with_reply_to;
          EXPECT_LT(g_ItemTo.Find(CString(item.reply_to.address)), 0) << g_ItemTo.ToUtf8();
        }
        for (const auto& person : item.to) EXPECT_GE(g_ItemTo.MakeLower().Find(CString(person.address).MakeLower()), 0);
      }
      if ((type == u"mail" || type == u"appointment") && item.HasAttachments()) {
        ++clicked.with_attachments;
        EXPECT_FALSE(g_AttachmentNames.IsEmpty());
      } else if (!item.HasAttachments()) {
        EXPECT_TRUE(g_AttachmentNames.IsEmpty()) << g_AttachmentNames.ToUtf8();
      }
    }
  }
  return clicked;
}

}  // namespace

TEST(ItemPreviews, EveryItemOf2007ShowsItsFieldsAndTheBodyInLayoutOrder) {
  Clicked clicked = ClickEveryItem("store-2007-private");
  for (const char* kind : {"mail", "activity", "appointment", "task", "notes", "contact", "distlist"})
    EXPECT_GE(clicked.kinds[kind], 1) << kind;
  EXPECT_GE(clicked.mails, 3);
  EXPECT_GE(clicked.with_attachments, 1);
  EXPECT_GE(clicked.without_body_or_attachments, 1);
}

TEST(ItemPreviews, EveryItemOf2010ShowsItsFieldsAndToComesFromTheToLineNotReplyTo) {
  Clicked clicked = ClickEveryItem("store-2010-private");
  for (const char* kind : {"mail", "appointment", "task", "notes", "contact", "distlist"})
    EXPECT_GE(clicked.kinds[kind], 1) << kind;
  EXPECT_GE(clicked.mails, 3);
  EXPECT_GE(clicked.with_reply_to, 1);
  EXPECT_GE(clicked.with_attachments, 1);
  EXPECT_GE(clicked.without_body_or_attachments, 1);
}

namespace {

// A copy of a private sample in which every item's body is a long text
// value (no other body form, no cached copy in a 2007 folder table) and
// every attachment a long value, written with the long-value trees of the
// tables that hold them zeroed: no body and no attachment can be read.
std::string WriteUnreadableBodiesAndAttachments(const std::string& sample, const std::string& file_name) {
  tw_store_samples::Store store = tw_store_samples::StoreSample(sample);
  std::vector<tw_store_samples::Folder*> folders;
  for (auto& mailbox : store.mailboxes)
    for (const tw_store_samples::Folder* folder : tw_store_samples::AllFolders(mailbox))
      folders.push_back(const_cast<tw_store_samples::Folder*>(folder));  // (the copy is this test's own)
  for (tw_store_samples::Folder* folder : folders) {
    for (Item& item : folder->items) {
      item.body = tw_store_samples::Body{};
      for (int line = 0; line < 100; ++line) item.body.text += u"A body line that is lost with its page.\r\n";
      for (auto& attachment : item.attachments) attachment.bytes.assign(4000, 'a');
    }
  }
  const std::string path = tw_store_test::ScratchFolder() + "/" + file_name;
  const tw_edbw::Layout layout = tw_edbw::WriteDatabase(tw_store_samples::StoreDescriptionDatabase(store), path);
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  const std::string zeros(layout.page_size, '\0');
  for (const tw_edbw::TableLayout& table : layout.tables) {
    if (!table.long_values || table.name.rfind("Folders", 0) == 0 || table.name == "Mailbox") continue;
    std::vector<uint32_t> pages = table.long_values->leaf_pages;
    pages.push_back(table.long_values->root_page);
    for (uint32_t page : pages) {
      file.seekp(static_cast<std::streamoff>(page + 1) * layout.page_size);
      file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
  }
  EXPECT_TRUE(file.good());
  return path;
}

}  // namespace

// Every builder that shows a body shows the sentence when the body its
// record holds cannot be read (never an empty page), and every Attachment
// row names each attachment that could not be read as such; the saved
// names the exports read stay as they are (none saved here).
TEST(ItemPreviews, a_body_or_attachment_that_cannot_be_read_is_named_so_by_every_builder) {
  struct Case {
    const char* sample;
    const char* layout;
    std::vector<std::string> kinds;  // each must be clicked at least once
  };
  const Case cases[] = {
      {"store-2007-private", "2007", {"mail", "activity", "appointment", "task", "notes", "contact"}},
      {"store-2010-private", "2010", {"mail", "appointment", "task", "notes", "contact"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    const std::string path = WriteUnreadableBodiesAndAttachments(c.sample, std::string(c.sample) + "-unreadable.edb");
    tw_store_dump::HeadlessScan scan;
    scan.Run(CString::FromUtf8(path), CString::FromUtf8(c.layout));
    ASSERT_EQ(g_LastScanEnding, ScanEnding::kSuccess);
    CMainDlgMembers& dialog = scan.Dialog();
    std::map<std::string, int> clicked;
    int unread_attachment_rows = 0;
    const std::vector<HTREEITEM> folders = [&] {
      std::vector<HTREEITEM> items;
      for (const FolderNode2007& node : g_FolderList2007) items.push_back(node.tree_item);
      for (const FolderNode& node : g_FolderList) items.push_back(node.tree_item);
      return items;
    }();
    for (HTREEITEM folder : folders) {
      g_BodyTextCache.Clear();  // as a folder click does: only this copy's cached bodies
      LoadFolderItems(&dialog, folder);
      CListCtrl& list = dialog.m_wndList;
      for (int row = 0; row < list.GetItemCount(); ++row) {
        const std::string kind = list.GetItemText(row, kItemColumnType).ToUtf8();
        if (kind == "distlist") continue;  // its body is its members
        SCOPED_TRACE(kind + " " + list.GetItemText(row, kItemColumnKey).ToUtf8());
        list.SetSelectionMark(row);
        PreviewItemThreadProc(&dialog);
        ++clicked[kind];
        EXPECT_TRUE(HoldsUnreadableBodyText(tw_preview_test::ReadBytes(g_BodyFilePath.ToUtf8())))
            << g_BodyFilePath.ToUtf8();
        EXPECT_TRUE(g_AttachmentNames.IsEmpty()) << g_AttachmentNames.ToUtf8();
        if (g_UnreadAttachmentNames.empty()) continue;
        ++unread_attachment_rows;
        const CString header =
            tw_preview_test::ReadUtf16Page(std::filesystem::path(g_TempFolder.ToUtf8()) / "header.html");
        CString row_text;
        for (const CString& name : g_UnreadAttachmentNames)
          row_text += HtmlEscape(name + u" (could not be read from the database);");
        EXPECT_GE(header.Find(u"<b>Attachment: </b><span color='red'>" + row_text + u"</span>"), 0) << header.ToUtf8();
      }
    }
    for (const std::string& kind : c.kinds) EXPECT_GE(clicked[kind], 1) << kind;
    EXPECT_GE(unread_attachment_rows, 2);
  }
}

namespace {

// What the previews of one damaged copy showed: per mailbox number, the
// items whose body file held the sentence and those whose did not.
struct SentenceCount {
  std::map<uint64_t, int> with_sentence, without_sentence;
};

// Lists every folder of the copy at `path` and clicks every item but the
// distribution lists (their body is their members); `lost` tells, for an
// item of the sample's description, whether it lost its record: 1 yes, 0
// no, -1 not known (a zeroed leaf loses only the rows it held).
SentenceCount PreviewEveryItem(const std::string& path, const tw_store_samples::Store& store,
                               const std::function<int(uint64_t mailbox, const Item&)>& lost) {
  std::map<CString, std::pair<uint64_t, const Item*>> items;
  for (const auto& mailbox : store.mailboxes)
    for (const auto* folder : tw_store_samples::AllFolders(mailbox))
      for (const Item* item : folder->ListedItems()) items[KeyText(*item)] = {mailbox.number, item};
  SentenceCount count;
  tw_store_dump::HeadlessScan scan;
  scan.Run(CString::FromUtf8(path), u"2010");
  EXPECT_EQ(g_LastScanEnding, ScanEnding::kSuccess);
  CMainDlgMembers& dialog = scan.Dialog();
  for (const FolderNode& node : std::vector<FolderNode>(g_FolderList.begin(), g_FolderList.end())) {
    LoadFolderItems(&dialog, node.tree_item);
    CListCtrl& list = dialog.m_wndList;
    for (int row = 0; row < list.GetItemCount(); ++row) {
      const auto found = items.find(list.GetItemText(row, kItemColumnKey));
      if (found == items.end() || found->second.second->kind == "distlist") continue;
      const auto [mailbox, item] = found->second;
      SCOPED_TRACE(list.GetItemText(row, kItemColumnType).ToUtf8() + " " + CString(item->FullSubject()).ToUtf8());
      list.SetSelectionMark(row);
      PreviewItemThreadProc(&dialog);
      const bool sentence = HoldsUnreadableBodyText(tw_preview_test::ReadBytes(g_BodyFilePath.ToUtf8()));
      ++(sentence ? count.with_sentence : count.without_sentence)[mailbox];
      const int expected = lost(mailbox, *item);
      if (expected >= 0) {
        EXPECT_EQ(sentence, expected == 1) << g_BodyFilePath.ToUtf8();
      }
      if (sentence && item->kind != "notes" && item->kind != "contact") {
        // The fields the list row gave stay (a 2010 note is its body alone;
        // a contact's fields all come from its record).
        const CString header =
            tw_preview_test::ReadUtf16Page(std::filesystem::path(g_TempFolder.ToUtf8()) / "header.html");
        EXPECT_GE(header.Find(HtmlEscape(CString(item->FullSubject()))), 0) << header.ToUtf8();
      }
    }
  }
  return count;
}

// The store-2010-private copy with one page of the first mailbox's Body
// table zeroed: its root or its first leaf.
std::string WriteBodyPageZeroed(bool root, const std::string& file_name) {
  const std::string path = tw_store_test::ScratchFolder() + "/" + file_name;
  const tw_edbw::Layout layout = tw_store_samples::WriteStoreSample("store-2010-private", path);
  const tw_edbw::TableLayout* body = layout.Find("Body-101");
  EXPECT_NE(body, nullptr);
  if (!body) return path;
  const uint32_t page = root ? body->records.root_page : body->records.leaf_pages.front();
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(page + 1) * layout.page_size);
  const std::string zeros(layout.page_size, '\0');
  file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  EXPECT_TRUE(file.good());
  return path;
}

}  // namespace

// An item whose Body row is missing or cannot be read (no row, no Body
// table, the table's root or a leaf zeroed) is written by the exports
// without its record and counted failed: its preview says that its body
// could not be read, with the fields its list row gave, never an empty
// body. Every other item previews as before.
TEST(ItemPreviews, an_item_without_its_body_row_previews_the_unreadable_body_sentence) {
  const auto& clean = tw_store_samples::StoreSample("store-2010-private");
  {
    SCOPED_TRACE("store-2010-missing-body");
    const auto& store = tw_store_samples::StoreSample("store-2010-missing-body");
    SentenceCount count = PreviewEveryItem(tw_store_test::SampleFile("store-2010-missing-body"), store,
                                                 [](uint64_t, const Item& item) { return item.record < 0 ? 1 : 0; });
    EXPECT_EQ(count.with_sentence[101], 1);
  }
  {
    SCOPED_TRACE("store-2010-no-body-table");
    const auto& store = tw_store_samples::StoreSample("store-2010-no-body-table");
    SentenceCount count = PreviewEveryItem(tw_store_test::SampleFile("store-2010-no-body-table"), store,
                                                 [](uint64_t mailbox, const Item&) { return mailbox == 102 ? 1 : 0; });
    EXPECT_GE(count.with_sentence[102], 5);
  }
  {
    SCOPED_TRACE("the Body table's root zeroed");
    SentenceCount count = PreviewEveryItem(WriteBodyPageZeroed(true, "body-root-zeroed.edb"), clean,
                                                 [](uint64_t mailbox, const Item&) { return mailbox == 101 ? 1 : 0; });
    EXPECT_GE(count.with_sentence[101], 5);
  }
  {
    SCOPED_TRACE("a leaf of the Body table zeroed");
    SentenceCount count = PreviewEveryItem(WriteBodyPageZeroed(false, "body-leaf-zeroed.edb"), clean,
                                                 [](uint64_t mailbox, const Item&) { return mailbox == 101 ? -1 : 0; });
    EXPECT_GE(count.with_sentence[101], 1);
  }
}
