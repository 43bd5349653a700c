// The main dialog's folder tree: check boxes whose clicks carry the state
// down the subtree and re-evaluate every ancestor, bold checked items,
// folder icons chosen from the folder's name and container class, and the
// path of a folder's ancestors.
#pragma once
#include "platform/ui/window_models.h"

class CFolderTreeCtrl1 : public CTreeCtrl {
 public:
  CFolderTreeCtrl1() = default;
  ~CFolderTreeCtrl1() override;

  // Builds the 16 folder icons and makes them the tree's image list.
  void InitImageList();
  // Inserts `name` as the last child of `parent` (an item or TVI_ROOT) with
  // the image its name or container class calls for (class may be null);
  // an item under the root gets image 0 and becomes the remembered root,
  // which is expanded after every insertion.
  HTREEITEM InsertFolderItem(HTREEITEM parent, LPCTSTR name, LPCTSTR container_class);
  // 1 checked, 0 unchecked, -1 no check box.
  int GetItemCheck(HTREEITEM item) const;
  // Texts of the item's ancestors from the root down, each followed by "\".
  CString GetAncestorPath(HTREEITEM item) const;
  // Also forgets the remembered root, so a later insertion never expands an
  // item that is gone.
  BOOL DeleteAllItems();
  HTREEITEM GetRememberedRoot() const;

  // The image InsertFolderItem gives a folder from its name or container
  // class (before the rule that items under the root get image 0).
  static int ChooseFolderImage(LPCTSTR name, LPCTSTR container_class);

  void OnLButtonDown(UINT flags, CPoint point) override;
  // A click on an item's check box: the whole subtree takes the new state,
  // then the ancestors and the parent's bold state follow.
  void OnStateIconClick(HTREEITEM item);

  void CheckItem(HTREEITEM item);
  void UncheckItem(HTREEITEM item);
  void CheckChildren(HTREEITEM item);
  void UncheckChildren(HTREEITEM item);
  bool AreAllChildrenChecked(HTREEITEM item) const;
  void UpdateAncestorChecks(HTREEITEM item);
  void UpdateParentBold(HTREEITEM item);
  bool HasBoldChild(HTREEITEM item) const;

 protected:
  HTREEITEM m_rememberedRoot = nullptr;  // guarded by m_lock
  CImageList m_imageList;
};
