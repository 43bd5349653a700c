// Dialogs built from templates without a display: controls, dialog units,
// data exchange, menus and command ids, and the status bar's placement.
#include <gtest/gtest.h>

#include "controls/CheckListCtrl.h"
#include "platform/ui/afxwin.h"
#include "controls/Explorer1.h"
#include "controls/FolderTreeCtrl1.h"
#include "res/resources.h"

namespace {

class MainDialogModel : public CDialog {
 public:
  MainDialogModel() : CDialog(IDD_EDBEXPORT_DIALOG) {}
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Control(dx, IDC_TREE, tree);
    DDX_Control(dx, IDC_LIST, list);
    DDX_Control(dx, IDC_EXPLORER, browser);
  }
  BOOL OnInitDialog() override {
    initialised = true;
    return TRUE;
  }
  CFolderTreeCtrl1 tree;
  CCheckListCtrl list;
  CExplorer1 browser;
  bool initialised = false;
};

TEST(DialogModel, TemplateItemsBecomeControlsInPixels) {
  tw_res::InstallResources();
  MainDialogModel dialog;
  ASSERT_TRUE(dialog.CreateHeadless());
  EXPECT_TRUE(dialog.initialised);
  CRect client;
  dialog.GetClientRect(&client);
  EXPECT_EQ(client, CRect(0, 0, 957, 663)) << "638 x 408 dialog units";
  EXPECT_EQ(dialog.GetDlgItem(IDC_TREE), &dialog.tree) << "the member took the item's place";
  EXPECT_EQ(dialog.tree.GetModelRect(), CRect(5, 150, 218, 642));
  EXPECT_TRUE(dialog.tree.GetStyle() & TVS_CHECKBOXES);
  EXPECT_EQ(dialog.browser.GetClassName(), CString(u"WebBrowser"));
  auto* stop = dynamic_cast<CButton*>(dialog.GetDlgItem(IDC_STOP));
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(stop->GetWindowTextString(), CString(u"Stop"));
  EXPECT_FALSE(dialog.GetDlgItem(IDC_PROGRESS)->IsWindowVisible()) << "the template's hidden progress bar";
  // A tree from the template shows empty boxes for new items.
  HTREEITEM root = dialog.tree.InsertFolderItem(TVI_ROOT, u"x.edb", nullptr);
  EXPECT_EQ(dialog.tree.GetItemCheck(root), 0);
}

TEST(DialogModel, ButtonsAndCancelReachTheDialog) {
  tw_res::InstallResources();
  MainDialogModel dialog;
  ASSERT_TRUE(dialog.CreateHeadless());
  int browse_clicks = 0;
  dialog.BindCommand(IDC_BROWSE, [&] { ++browse_clicks; });
  static_cast<CButton*>(dialog.GetDlgItem(IDC_BROWSE))->Click();
  EXPECT_EQ(browse_clicks, 1);
  static_cast<CButton*>(dialog.GetDlgItem(IDCANCEL))->Click();
  EXPECT_EQ(dialog.GetResult(), IDCANCEL) << "Exit is button 2";
}

TEST(DialogModel, MenusAndCommandIds) {
  tw_res::InstallResources();
  MainDialogModel dialog;
  ASSERT_TRUE(dialog.CreateHeadless());
  CMenu* menu = dialog.GetMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->GetMenuString(ID_FILE_OPENEXCHANGEEDB, MF_BYCOMMAND), CString(u"Open Exchange EDB"));
  EXPECT_EQ(menu->EnableMenuItem(ID_FILE_SAVEMAILBOX, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
  EXPECT_EQ(menu->GetMenuState(ID_FILE_SAVEMAILBOX, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
  CMenu context;
  ASSERT_TRUE(context.LoadMenu(IDR_LISTMENU));
  EXPECT_EQ(context.GetSubMenu(0)->GetMenuItemID(1), static_cast<UINT>(ID_EXPORT_TO_PST_MSG_HTML));
  // Ids above wx's range map once, both ways; small ids pass through.
  int wx_id = tw_ui::WxIdFromCommand(ID_EXPORT_TO_EML);
  EXPECT_LT(wx_id, 32767);
  EXPECT_GE(wx_id, 20000);
  EXPECT_EQ(tw_ui::WxIdFromCommand(ID_EXPORT_TO_EML), wx_id);
  EXPECT_EQ(tw_ui::CommandFromWxId(wx_id), static_cast<UINT>(ID_EXPORT_TO_EML));
  EXPECT_EQ(tw_ui::WxIdFromCommand(IDC_TREE), IDC_TREE);
}

TEST(StatusBarModel, KeepsToTheBottomAndReportsPartRectangles) {
  CWnd dialog;
  dialog.Create(u"#32770", u"", WS_POPUP, CRect(0, 0, 800, 600), nullptr, 0);
  CStatusBar status;
  status.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 0, 0), &dialog, 0);
  EXPECT_EQ(status.GetModelRect(), CRect(0, 600 - CStatusBarCtrl::kHeight, 800, 600));
  const int edges[] = {300, 450, 451, -1};
  status.SetParts(4, edges);
  CRect part;
  ASSERT_TRUE(status.GetRect(0, &part));
  EXPECT_EQ(part.left, 0);
  EXPECT_EQ(part.right, 300);
  ASSERT_TRUE(status.GetRect(3, &part));
  EXPECT_EQ(part.right, 800);
  status.SetPaneText(3, u"Status: (Step 1/7) initialize Exchange EDB File (please wait..) ");
  EXPECT_EQ(status.GetPaneText(3), CString(u"Status: (Step 1/7) initialize Exchange EDB File (please wait..) "));
  dialog.MoveWindow(0, 0, 1000, 700);
  status.MoveWindow(0, 0, 0, 0);
  EXPECT_EQ(status.GetModelRect(), CRect(0, 700 - CStatusBarCtrl::kHeight, 1000, 700));
}

}  // namespace
