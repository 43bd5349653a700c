// CMenu: a menu model (items with ids, texts, flags, popups). A dialog's menu
// bar and context menus are shown through wx menus built from the model.
#pragma once
#include <memory>
#include <mutex>
#include <vector>
#include "platform/base/CString.h"
#include "platform/ui/resources.h"
#include "platform/ui/windef.h"

class CWnd;

constexpr UINT MF_BYCOMMAND = 0x0u;
constexpr UINT MF_BYPOSITION = 0x400u;
constexpr UINT MF_ENABLED = 0x0u;
constexpr UINT MF_UNCHECKED = 0x0u;
using tw_ui::MF_CHECKED;
using tw_ui::MF_DISABLED;
using tw_ui::MF_GRAYED;
using tw_ui::MF_POPUP;
using tw_ui::MF_SEPARATOR;
using tw_ui::MF_STRING;
constexpr UINT TPM_LEFTALIGN = 0x0u;
constexpr UINT TPM_RIGHTBUTTON = 0x2u;
constexpr UINT TPM_RETURNCMD = 0x100u;

class CMenu {
 public:
  struct Item {
    UINT id = 0;
    CString text;
    UINT flags = 0;
    std::unique_ptr<CMenu> popup;
  };

  CMenu() = default;
  ~CMenu() = default;
  BOOL LoadMenu(UINT resource_id);
  BOOL CreateMenu() { created_ = true; return TRUE; }
  BOOL CreatePopupMenu() { created_ = true; return TRUE; }
  BOOL DestroyMenu();
  BOOL AppendMenu(UINT flags, UINT_PTR id_or_popup = 0, LPCTSTR text = nullptr);
  CMenu* GetSubMenu(int position) const;
  int GetMenuItemCount() const;
  UINT GetMenuItemID(int position) const;
  CString GetMenuString(UINT id_or_position, UINT flags) const;
  // Returns the previous state (MF_GRAYED etc.), or 0xFFFFFFFF when no item.
  UINT EnableMenuItem(UINT id_or_position, UINT flags);
  UINT GetMenuState(UINT id_or_position, UINT flags) const;
  UINT CheckMenuItem(UINT id_or_position, UINT flags);
  // Shows the menu at a screen point; the chosen command goes to the owner
  // as WM_COMMAND (or is returned with TPM_RETURNCMD). Without a display
  // nothing is shown and 0 is returned.
  BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT = nullptr);
  // How many context menus are open now (window reports).
  static int OpenPopupCount();
  bool IsCreated() const { return created_; }
  // Snapshot of the items for building a view.
  const std::vector<Item>& Items() const { return items_; }
  std::recursive_mutex& Lock() const { return lock_; }

 private:
  Item* Find(UINT id_or_position, UINT flags);
  const Item* Find(UINT id_or_position, UINT flags) const;
  void LoadItems(const std::vector<tw_ui::MenuTemplateItem>& items);

  mutable std::recursive_mutex lock_;
  std::vector<Item> items_;
  bool created_ = false;
};

// Command ids above what wx menus and windows accept (wx keeps ids below
// 32767 and reserves its own range) are mapped once, here, to free wx ids.
namespace tw_ui {
int WxIdFromCommand(UINT id);
UINT CommandFromWxId(int wx_id);
}  // namespace tw_ui
