// The window layer under load: a worker fills the folder tree and the item
// list the way a scan does, while the user-interface thread clicks, expands,
// checks (also all rows at once, on the list's own worker) and deletes in
// the same controls. Catches a lock held while wx
// runs a handler (a deadlock, or a re-entered model lock that stops the
// process), views that lose or misplace the worker's changes, and data
// races (this binary also runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>
#include <wx/listctrl.h>
#include <wx/treectrl.h>

#include "controls/CheckListCtrl.h"
#include "controls/FolderTreeCtrl1.h"
#include "platform/ui/afxwin.h"
#include "platform/ui/wxconv.h"
#include "res/resources.h"

namespace {

bool g_gui = false;

class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static char name[] = "test_ui_stress";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    tw_res::InstallResources();
    if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) g_gui = tw_ui::StartGui(argc, argv);
  }
  void TearDown() override {
    if (g_gui) tw_ui::StopGui();
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// How much the worker inserts: 20,000 tree items (a store root, mailboxes of
// kFoldersPerMailbox folders) and 100,000 list rows.
constexpr int kTreeItems = 20000;
constexpr int kFoldersPerMailbox = 199;
constexpr int kListRows = 100000;
constexpr int kRowsPerTreeItem = kListRows / kTreeItems;

// A small top-level window holding the two controls the scan fills.
class ScanWindow : public CDialog {
 public:
  ScanWindow() : CDialog(IDD_ABOUTBOX) {}
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    tree.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT |
                    TVS_CHECKBOXES,
                CRect(0, 0, 300, 300), this, IDC_TREE);
    tree.InitImageList();
    list.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT, CRect(300, 0, 600, 300), this, IDC_LIST);
    for (int i = 0; i < 3; ++i) list.InsertColumn(i, i == 0 ? u"" : u"Subject", LVCFMT_LEFT, 90);
    list.SetExtendedStyle(list.GetExtendedStyle() | LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
    list.Init();
    // The parent's handlers read both controls, as the program's do: a
    // child that notified while holding its lock would meet the parent
    // taking the same locks from the other side.
    BindNotify(TVN_SELCHANGED, IDC_TREE, [this](NMHDR* header, LRESULT*) {
      HTREEITEM item = reinterpret_cast<NMTREEVIEW*>(header)->itemNew.hItem;
      selections.fetch_add(1);
      last_selected_text.store(tree.GetItemText(item).GetLength());
      rows_at_selection.store(list.GetItemCount());
    });
    BindNotify(NM_CLICK, IDC_LIST, [this](NMHDR*, LRESULT*) {
      row_clicks.fetch_add(1);
      items_at_row_click.store(static_cast<int>(tree.GetCount()));
    });
    return TRUE;
  }

  CFolderTreeCtrl1 tree;
  CCheckListCtrl list;
  std::atomic<int> selections{0};
  std::atomic<int> row_clicks{0};
  std::atomic<int> last_selected_text{0}, rows_at_selection{0}, items_at_row_click{0};
};

wxTreeCtrl* WxTree(ScanWindow& w) { return static_cast<wxTreeCtrl*>(w.tree.GetViewWindow()); }
wxListCtrl* WxList(ScanWindow& w) { return static_cast<wxListCtrl*>(w.list.GetViewWindow()); }

// Sends a left click at a point of the tree widget, as the mouse would.
void ClickTree(wxTreeCtrl* tree, const wxPoint& at) {
  wxMouseEvent down(wxEVT_LEFT_DOWN);
  down.SetPosition(at);
  down.SetLeftDown(true);
  down.SetEventObject(tree);
  tree->GetEventHandler()->ProcessEvent(down);
  wxMouseEvent up(wxEVT_LEFT_UP);
  up.SetPosition(at);
  up.SetEventObject(tree);
  tree->GetEventHandler()->ProcessEvent(up);
}

// The n-th child of an item in the model (nullptr past the end).
HTREEITEM NthChild(const CTreeCtrl& tree, HTREEITEM parent, int n) {
  HTREEITEM child = tree.GetChildItem(parent);
  while (child && n-- > 0) child = tree.GetNextSiblingItem(child);
  return child;
}

int ChildCount(const CTreeCtrl& tree, HTREEITEM parent) {
  int n = 0;
  for (HTREEITEM c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c)) ++n;
  return n;
}

int SubtreeSize(const CTreeCtrl& tree, HTREEITEM item) {
  int n = 1;
  for (HTREEITEM c = tree.GetChildItem(item); c; c = tree.GetNextSiblingItem(c)) n += SubtreeSize(tree, c);
  return n;
}

// Every item of the model and of the widget, depth first: text and check-box
// state, so order, texts and boxes are compared in one go.
struct Row {
  CString text;
  int box;
  bool operator==(const Row&) const = default;
};

void ModelRows(const CTreeCtrl& tree, HTREEITEM parent, std::vector<Row>& out) {
  for (HTREEITEM c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c)) {
    out.push_back({tree.GetItemText(c), static_cast<int>(tree.GetItemState(c, TVIS_STATEIMAGEMASK) >> 12)});
    ModelRows(tree, c, out);
  }
}

void ViewRows(const wxTreeCtrl* tree, const wxTreeItemId& parent, std::vector<Row>& out) {
  wxTreeItemIdValue cookie;
  for (wxTreeItemId c = tree->GetFirstChild(parent, cookie); c.IsOk(); c = tree->GetNextChild(parent, cookie)) {
    out.push_back({tw_ui::FromWx(tree->GetItemText(c)), tree->GetItemState(c)});
    ViewRows(tree, c, out);
  }
}

TEST(WindowLayerStress, WorkerFillsTreeAndListWhileTheUserClicksExpandsChecksAndDeletes) {
  if (!g_gui) GTEST_SKIP() << "no display (the window tests run under xvfb-run)";
  ScanWindow w;
  ASSERT_TRUE(w.Create(IDD_ABOUTBOX));
  ASSERT_NE(WxTree(w), nullptr);
  ASSERT_NE(WxList(w), nullptr);
  HTREEITEM root = w.tree.InsertFolderItem(TVI_ROOT, u"/srv/exchange/priv1.edb", nullptr);

  std::atomic<bool> finished{false};
  std::thread worker([&] {
    HTREEITEM mailbox = nullptr;
    CString text;
    int row = 0;
    for (int item = 1; item < kTreeItems; ++item) {
      if ((item - 1) % (kFoldersPerMailbox + 1) == 0) {
        text.Format(u"Mailbox %d", item);
        mailbox = w.tree.InsertFolderItem(root, text, nullptr);
      } else {
        text.Format(u"Folder %d", item);
        HTREEITEM folder = w.tree.InsertFolderItem(mailbox, text, u"IPF.Note");
        if (item % 7 == 0) w.tree.SetItemText(folder, text + u" (renamed)");
      }
      for (int k = 0; k < kRowsPerTreeItem; ++k, ++row) {
        int index = w.list.InsertItem(w.list.GetItemCount(), u"");
        text.Format(u"Message %d", row);
        w.list.SetItemText(index, 1, text);
      }
    }
    for (; row < kListRows; ++row) w.list.InsertItem(w.list.GetItemCount(), u"");
    finished.store(true);
  });

  // The user, meanwhile: one action per turn of the event loop.
  std::mt19937 random(14);
  int deleted_tree_items = 0, deleted_rows = 0, actions = 0;
  auto act = [&](int kind) {
    wxTreeCtrl* tree = WxTree(w);
    const int mailboxes = ChildCount(w.tree, root);
    HTREEITEM mailbox = mailboxes ? NthChild(w.tree, root, static_cast<int>(random() % mailboxes)) : nullptr;
    switch (kind) {
      case 0:  // click a mailbox's label: the widget selects, the dialog hears of it
      case 1: {  // click a mailbox's box: subtree and ancestors follow
        CRect text;
        if (!mailbox || !w.tree.GetItemRect(mailbox, &text, TRUE)) break;
        const int y = (text.top + text.bottom) / 2;
        if (kind == 0) {
          ClickTree(tree, wxPoint(text.left + 2, y));
          break;
        }
        for (int x = text.left; x >= 0; --x) {
          UINT flags = 0;
          if (w.tree.HitTest(CPoint(x, y), &flags) == mailbox && (flags & TVHT_ONITEMSTATEICON)) {
            ClickTree(tree, wxPoint(x, y));
            break;
          }
        }
        break;
      }
      case 2:  // expand or collapse a mailbox, and the model's select
        if (mailbox) {
          w.tree.Expand(mailbox, TVE_TOGGLE);
          w.tree.SelectItem(NthChild(w.tree, mailbox, static_cast<int>(random() % 8)));
        }
        break;
      case 3: {  // click a row, tick another's box
        const int rows = w.list.GetItemCount();
        if (rows == 0) break;
        wxListCtrl* list = WxList(w);
        wxListEvent select(wxEVT_LIST_ITEM_SELECTED, list->GetId());
        select.m_itemIndex = static_cast<long>(random() % rows);
        select.SetEventObject(list);
        list->GetEventHandler()->ProcessEvent(select);
        wxListEvent check(wxEVT_LIST_ITEM_CHECKED, list->GetId());
        check.m_itemIndex = static_cast<long>(random() % rows);
        check.SetEventObject(list);
        list->GetEventHandler()->ProcessEvent(check);
        if (actions % 100 == 3) {  // now and then the header box: check-all on its own worker
          wxListEvent header(wxEVT_LIST_COL_CLICK, list->GetId());
          header.m_col = 0;
          header.SetEventObject(list);
          list->GetEventHandler()->ProcessEvent(header);
        }
        break;
      }
      case 4: {  // delete the oldest mailbox (never the one being filled) and a row
        if (mailboxes >= 3) {
          HTREEITEM oldest = w.tree.GetChildItem(root);
          deleted_tree_items += SubtreeSize(w.tree, oldest);
          EXPECT_TRUE(w.tree.DeleteItem(oldest));
        }
        const int rows = w.list.GetItemCount();
        if (rows > 0 && w.list.DeleteItem(static_cast<int>(random() % rows))) ++deleted_rows;
        break;
      }
    }
    ++actions;
  };
  const int kMinActions = 300;
  while (!finished.load() || actions < kMinActions) {
    act(actions % 5);
    tw_ui::PumpEvents(0);
  }
  worker.join();
  w.list.CheckHeader().WaitForCheckAll();

  // Everything posted so far has reached the widgets once a marker posted
  // now has run.
  std::atomic<bool> caught_up{false};
  tw_ui::PostToUi([&] { caught_up.store(true); });
  ASSERT_TRUE(tw_ui::PumpEvents(60000, [&] { return caught_up.load(); }));

  // The model has everything the worker made, less what the user deleted.
  EXPECT_EQ(static_cast<int>(w.tree.GetCount()), kTreeItems - deleted_tree_items);
  EXPECT_EQ(w.list.GetItemCount(), kListRows - deleted_rows);
  EXPECT_GT(deleted_tree_items, 0);
  EXPECT_GT(w.selections.load(), 0);
  EXPECT_GT(w.row_clicks.load(), 0);
  // The widgets show exactly the models: same items in the same order,
  // same texts and boxes, same row count.
  std::vector<Row> model, view;
  ModelRows(w.tree, TVI_ROOT, model);
  ViewRows(WxTree(w), WxTree(w)->GetRootItem(), view);
  EXPECT_EQ(model.size(), view.size());
  EXPECT_TRUE(model == view) << "the tree widget differs from its model";
  EXPECT_EQ(WxTree(w)->GetCount(), w.tree.GetCount());
  EXPECT_EQ(WxList(w)->GetItemCount(), w.list.GetItemCount());
  // Clicks find their item without a search: the hit item is the one drawn
  // there (the last mailbox, scrolled into view).
  CRect text;
  HTREEITEM last_mailbox = NthChild(w.tree, root, ChildCount(w.tree, root) - 1);
  wxTreeItemIdValue cookie;
  wxTreeItemId wx_root = WxTree(w)->GetFirstChild(WxTree(w)->GetRootItem(), cookie);
  WxTree(w)->ScrollTo(WxTree(w)->GetLastChild(wx_root));
  ASSERT_TRUE(w.tree.GetItemRect(last_mailbox, &text, TRUE));
  EXPECT_EQ(w.tree.HitTest(CPoint(text.left + 2, (text.top + text.bottom) / 2)), last_mailbox);
  w.DestroyWindow();
}

}  // namespace
