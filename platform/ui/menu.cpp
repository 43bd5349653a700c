#include "platform/ui/menu.h"

#include <map>
#include "platform/ui/wnd.h"

BOOL CMenu::LoadMenu(UINT resource_id) {
  const tw_ui::MenuTemplate* t = tw_ui::FindMenuTemplate(resource_id);
  if (!t) return FALSE;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  items_.clear();
  LoadItems(t->items);
  created_ = true;
  return TRUE;
}

void CMenu::LoadItems(const std::vector<tw_ui::MenuTemplateItem>& items) {
  for (const auto& t : items) {
    Item item;
    item.id = t.id;
    item.text = t.text;
    item.flags = t.flags;
    if (!t.popup.empty() || (t.flags & MF_POPUP)) {
      item.flags |= MF_POPUP;
      item.popup = std::make_unique<CMenu>();
      item.popup->created_ = true;
      item.popup->LoadItems(t.popup);
    }
    items_.push_back(std::move(item));
  }
}

BOOL CMenu::DestroyMenu() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  items_.clear();
  created_ = false;
  return TRUE;
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id_or_popup, LPCTSTR text) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  Item item;
  item.flags = flags;
  item.text = text ? CString(text) : CString();
  if (flags & MF_POPUP) {
    // The popup is copied into this menu (the caller keeps its own object).
    auto* source = reinterpret_cast<CMenu*>(id_or_popup);
    item.popup = std::make_unique<CMenu>();
    item.popup->created_ = true;
    if (source) {
      std::lock_guard<std::recursive_mutex> l2(source->lock_);
      for (const auto& s : source->items_)
        item.popup->AppendMenu(s.flags & ~MF_POPUP, s.id, s.text);
    }
  } else {
    item.id = static_cast<UINT>(id_or_popup);
  }
  items_.push_back(std::move(item));
  return TRUE;
}

CMenu* CMenu::GetSubMenu(int position) const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (position < 0 || position >= static_cast<int>(items_.size())) return nullptr;
  return items_[static_cast<size_t>(position)].popup.get();
}

int CMenu::GetMenuItemCount() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return static_cast<int>(items_.size());
}

UINT CMenu::GetMenuItemID(int position) const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (position < 0 || position >= static_cast<int>(items_.size())) return 0;
  const Item& item = items_[static_cast<size_t>(position)];
  return item.popup ? 0xFFFFFFFFu : item.id;
}

CMenu::Item* CMenu::Find(UINT id_or_position, UINT flags) {
  if (flags & MF_BYPOSITION) {
    if (id_or_position >= items_.size()) return nullptr;
    return &items_[id_or_position];
  }
  for (auto& item : items_) {
    if (!item.popup && item.id == id_or_position) return &item;
    if (item.popup) {
      std::lock_guard<std::recursive_mutex> lock(item.popup->lock_);
      if (Item* inner = item.popup->Find(id_or_position, flags)) return inner;
    }
  }
  return nullptr;
}

const CMenu::Item* CMenu::Find(UINT id_or_position, UINT flags) const {
  return const_cast<CMenu*>(this)->Find(id_or_position, flags);
}

CString CMenu::GetMenuString(UINT id_or_position, UINT flags) const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const Item* item = Find(id_or_position, flags);
  return item ? item->text : CString();
}

UINT CMenu::EnableMenuItem(UINT id_or_position, UINT flags) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  Item* item = Find(id_or_position, flags);
  if (!item) return 0xFFFFFFFFu;
  UINT old = item->flags & (MF_GRAYED | MF_DISABLED);
  item->flags = (item->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return old;
}

UINT CMenu::GetMenuState(UINT id_or_position, UINT flags) const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const Item* item = Find(id_or_position, flags);
  return item ? (item->flags & ~MF_POPUP) : 0xFFFFFFFFu;
}

UINT CMenu::CheckMenuItem(UINT id_or_position, UINT flags) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  Item* item = Find(id_or_position, flags);
  if (!item) return 0xFFFFFFFFu;
  UINT old = item->flags & MF_CHECKED;
  item->flags = (item->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
  return old;
}

namespace tw_ui {
namespace {
std::mutex g_id_lock;
std::map<UINT, int>& ToWx() { static std::map<UINT, int> m; return m; }
std::map<int, UINT>& FromWx() { static std::map<int, UINT> m; return m; }
// wx's own ids lie between 4999 and 5999; ours stay below 4999 or are
// mapped into 20000 and up (below 32767, which wx menus accept).
constexpr UINT kPassThroughLimit = 4999;
constexpr int kMappedBase = 20000;
}  // namespace

int WxIdFromCommand(UINT id) {
  if (id < kPassThroughLimit) return static_cast<int>(id);
  std::lock_guard<std::mutex> lock(g_id_lock);
  auto it = ToWx().find(id);
  if (it != ToWx().end()) return it->second;
  int wx_id = kMappedBase + static_cast<int>(ToWx().size());
  ToWx()[id] = wx_id;
  FromWx()[wx_id] = id;
  return wx_id;
}

UINT CommandFromWxId(int wx_id) {
  if (wx_id >= 0 && static_cast<UINT>(wx_id) < kPassThroughLimit) return static_cast<UINT>(wx_id);
  std::lock_guard<std::mutex> lock(g_id_lock);
  auto it = FromWx().find(wx_id);
  return it == FromWx().end() ? 0u : it->second;
}
}  // namespace tw_ui
