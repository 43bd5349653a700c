#include "controls/FolderTreeCtrl1.h"

#include "res/resource.h"

namespace {
// Icon resources of the image list, in image-index order.
constexpr UINT kFolderIcons[16] = {150, 149, 151, 137, 138, 139, 140, 141,
                                   142, 143, 144, 152, 148, 145, 146, 147};

struct ImageRule {
  int image;
  const char16_t* name;                  // upper-cased folder name
  std::initializer_list<const char16_t*> classes;  // exact, case-sensitive
};

const ImageRule kRules[] = {
    {3, u"CALENDAR", {u"calendar", u"IPF.Appointment", u"IPM.Appointment", u"IPF_Appointment", u"IPM_Appointment"}},
    {4, u"CONTACTS", {u"contact", u"IPF.Contact", u"IPM.Contact", u"IPF_Contact", u"IPM_Contact"}},
    {5, u"DELETED ITEMS", {}},
    {6, u"DRAFTS", {}},
    {7, u"INBOX", {}},
    {8, u"JOURNAL", {u"journal", u"IPF.Journal", u"IPM.Journal", u"IPF_Journal", u"IPM_Journal", u"IPF_Activity",
                     u"IPM_Activity", u"IPF.Activity", u"IPM.Activity"}},
    {9, u"JUNK E-MAILS", {}},
    {10, u"NOTES", {u"note", u"IPF.StickyNote", u"IPM.StickyNote", u"IPF_StickyNote", u"IPM_StickyNote"}},
    {11, u"OUTBOX", {}},
    {12, u"SENT ITEMS", {}},
    {13, u"TASKS", {u"task", u"IPF.Task", u"IPM.Task", u"IPF_Task", u"IPM_Task"}},
    {14, u"SYNC ISSUES", {}},
};

UINT StateImageIndex(UINT state) { return (state >> 12) & 3; }
}  // namespace

CFolderTreeCtrl1::~CFolderTreeCtrl1() { DestroyView(); }

void CFolderTreeCtrl1::InitImageList() {
  m_imageList.Create(16, 16, ILC_COLOR8, 16, 0);
  for (UINT id : kFolderIcons) m_imageList.Add(LoadIconResource(id));
  SetImageList(&m_imageList, TVSIL_NORMAL);
}

int CFolderTreeCtrl1::ChooseFolderImage(LPCTSTR name, LPCTSTR container_class) {
  CString upper = name ? CString(name) : CString();
  upper.MakeUpper();
  CString cls = container_class ? CString(container_class) : CString();
  for (const ImageRule& rule : kRules) {
    if (upper == rule.name) return rule.image;
    for (const char16_t* c : rule.classes)
      if (cls == c) return rule.image;
  }
  return 0;
}

HTREEITEM CFolderTreeCtrl1::InsertFolderItem(HTREEITEM parent, LPCTSTR name, LPCTSTR container_class) {
  int image = ChooseFolderImage(name, container_class);
  const bool under_root = parent == TVI_ROOT || parent == nullptr;
  if (under_root) image = 0;
  HTREEITEM item = InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, name ? name : u"", image, image, 0,
                              0, 0, under_root ? TVI_ROOT : parent, TVI_LAST);
  HTREEITEM remembered;
  {
    std::lock_guard lock(m_lock);
    if (under_root && item) m_rememberedRoot = item;
    remembered = m_rememberedRoot;
  }
  // A remembered root deleted since (a stale handle) is never expanded.
  if (remembered && IsValidItem(remembered)) Expand(remembered, TVE_EXPAND);
  return item;
}

BOOL CFolderTreeCtrl1::DeleteAllItems() {
  {
    std::lock_guard lock(m_lock);
    m_rememberedRoot = nullptr;
  }
  return CTreeCtrl::DeleteAllItems();
}

HTREEITEM CFolderTreeCtrl1::GetRememberedRoot() const {
  std::lock_guard lock(m_lock);
  return m_rememberedRoot;
}

int CFolderTreeCtrl1::GetItemCheck(HTREEITEM item) const {
  return static_cast<int>(StateImageIndex(GetItemState(item, TVIS_STATEIMAGEMASK))) - 1;
}

CString CFolderTreeCtrl1::GetAncestorPath(HTREEITEM item) const {
  CString path;
  for (HTREEITEM p = GetParentItem(item); p; p = GetParentItem(p)) path = GetItemText(p) + u"\\" + path;
  return path;
}

void CFolderTreeCtrl1::OnLButtonDown(UINT flags, CPoint point) {
  UINT hit = 0;
  HTREEITEM item = HitTest(point, &hit);
  if (!item) return;  // beside every item: the click does nothing
  if (!(hit & TVHT_ONITEMSTATEICON)) {
    CTreeCtrl::OnLButtonDown(flags, point);  // selection, expansion
    return;
  }
  OnStateIconClick(item);
}

void CFolderTreeCtrl1::OnStateIconClick(HTREEITEM item) {
  if (!IsValidItem(item)) return;
  if (StateImageIndex(GetItemState(item, TVIS_STATEIMAGEMASK)) == 1) {
    CheckItem(item);
    CheckChildren(item);
  } else {
    UncheckItem(item);
    UncheckChildren(item);
  }
  UpdateAncestorChecks(item);
  UpdateParentBold(item);
}

// One state change each (check-box index 2 or 1 in bits 12-13, and bold),
// so the item never shows a checked box without bold, and no lock is held
// across calls.
void CFolderTreeCtrl1::CheckItem(HTREEITEM item) {
  SetItemState(item, 0x2000u | TVIS_BOLD, 0x3000u | TVIS_BOLD);
}

void CFolderTreeCtrl1::UncheckItem(HTREEITEM item) {
  SetItemState(item, 0x1000u, 0x3000u | TVIS_BOLD);
}

void CFolderTreeCtrl1::CheckChildren(HTREEITEM item) {
  for (HTREEITEM child = GetChildItem(item); child; child = GetNextSiblingItem(child)) {
    CheckItem(child);
    CheckChildren(child);
  }
}

void CFolderTreeCtrl1::UncheckChildren(HTREEITEM item) {
  for (HTREEITEM child = GetChildItem(item); child; child = GetNextSiblingItem(child)) {
    UncheckItem(child);
    UncheckChildren(child);
  }
}

bool CFolderTreeCtrl1::AreAllChildrenChecked(HTREEITEM item) const {
  for (HTREEITEM child = GetChildItem(item); child; child = GetNextSiblingItem(child))
    if (StateImageIndex(GetItemState(child, TVIS_STATEIMAGEMASK)) == 1) return false;
  return true;
}

void CFolderTreeCtrl1::UpdateAncestorChecks(HTREEITEM item) {
  for (HTREEITEM p = GetParentItem(item); p; p = GetParentItem(p)) {
    if (AreAllChildrenChecked(p)) CheckItem(p);
    else UncheckItem(p);
  }
}

bool CFolderTreeCtrl1::HasBoldChild(HTREEITEM item) const {
  for (HTREEITEM child = GetChildItem(item); child; child = GetNextSiblingItem(child))
    if (GetItemState(child, TVIS_BOLD) & TVIS_BOLD) return true;
  return false;
}

void CFolderTreeCtrl1::UpdateParentBold(HTREEITEM item) {
  HTREEITEM parent = GetParentItem(item);
  if (!parent) return;
  SetItemState(parent, HasBoldChild(parent) ? TVIS_BOLD : 0, TVIS_BOLD);
}
