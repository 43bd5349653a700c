#include "controls/CheckListCtrl.h"

#include "res/resource.h"

CCheckHeadCtrl::CCheckHeadCtrl() {
  m_clickItem.mask = HDI_IMAGE;
  BindReflectedNotify(HDN_ITEMCLICK, [this](NMHDR* header, LRESULT* result) {
    OnItemClicked(header, result);
    return TRUE;
  });
}

CCheckHeadCtrl::~CCheckHeadCtrl() { WaitForCheckAll(); }

void CCheckHeadCtrl::WaitForCheckAll() {
  if (m_thread.joinable()) m_thread.join();
}

void CCheckHeadCtrl::OnItemClicked(NMHDR* header, LRESULT* result) {
  *result = 0;
  auto* nm = reinterpret_cast<NMHEADER*>(header);
  if (nm->iItem != 0) return;
  auto* list = dynamic_cast<CListCtrl*>(GetParent());
  // A disabled list takes no clicks (the check-all thread disables it).
  if (!list || !list->IsWindowEnabled()) return;
  HDITEM item;
  item.mask = HDI_IMAGE;
  GetItem(0, &item);
  item.iImage = item.iImage == 1 ? 2 : 1;
  SetItem(0, &item);
  // The previous thread re-enabled the list as its last step.
  WaitForCheckAll();
  m_clickItem = item;
  m_list = list;
  if (m_onRunning) m_onRunning(true);
  m_thread = std::thread([this] {
    CheckAllRowsThreadProc(this);
    if (m_onRunning) m_onRunning(false);
  });
}

UINT CheckAllRowsThreadProc(LPVOID param) {
  auto* header = static_cast<CCheckHeadCtrl*>(param);
  CListCtrl* list = header->m_list;
  if (!list) return 0;
  const bool check = header->m_clickItem.iImage == 2;
  list->EnableWindow(FALSE);
  for (int row = 0; row < list->GetItemCount(); ++row)
    list->SetItemState(row, INDEXTOSTATEIMAGEMASK(check ? 2 : 1), LVIS_STATEIMAGEMASK);
  list->EnableWindow(TRUE);
  return 0;
}

CCheckListCtrl::CCheckListCtrl() {
  BindReflectedNotify(LVN_ITEMCHANGED, [this](NMHDR* header, LRESULT* result) {
    OnItemChanged(header, result);
    return TRUE;
  });
  BindReflectedNotify(LVN_DELETEITEM, [this](NMHDR* header, LRESULT* result) {
    OnDeleteItems(header, result);
    return TRUE;
  });
  BindReflectedNotify(LVN_DELETEALLITEMS, [this](NMHDR* header, LRESULT* result) {
    OnDeleteItems(header, result);
    return TRUE;
  });
}

CCheckListCtrl::~CCheckListCtrl() {
  m_checkHead.WaitForCheckAll();
  DestroyView();
}

BOOL CCheckListCtrl::Init() {
  if (m_initialised) return TRUE;
  if (CHeaderCtrl* own = GetHeaderCtrl(); own && own != &m_checkHead) m_checkHead.SubclassWindow(own);
  m_headerImages.Create(IDB_HEADER_CHECK, 16, 3, RGB(255, 0, 255));
  m_checkHead.SetImageList(&m_headerImages);
  HDITEM item;
  item.mask = HDI_FORMAT | HDI_IMAGE;
  m_checkHead.GetItem(0, &item);
  item.fmt |= HDF_IMAGE;
  item.iImage = 1;
  m_checkHead.SetItem(0, &item);
  m_initialised = 1;
  return TRUE;
}

void CCheckListCtrl::OnItemChanged(NMHDR* header, LRESULT* result) {
  *result = 0;
  auto* nm = reinterpret_cast<NMLISTVIEW*>(header);
  if (!m_initialised || nm->uChanged != LVIF_STATE) return;
  ShowHeaderImageFor(CountStateImage(1));
}

void CCheckListCtrl::OnDeleteItems(NMHDR* header, LRESULT* result) {
  *result = 0;
  auto* nm = reinterpret_cast<NMLISTVIEW*>(header);
  if (!m_initialised) return;
  // Sent before the rows go: what stays unchecked once they have gone.
  int unchecked = 0;
  if (nm->hdr.code == LVN_DELETEITEM)
    unchecked = CountStateImage(1) - ((GetItemState(nm->iItem, LVIS_STATEIMAGEMASK) >> 12) == 1 ? 1 : 0);
  ShowHeaderImageFor(unchecked);
}

void CCheckListCtrl::ShowHeaderImageFor(int unchecked_rows) {
  HDITEM item;
  item.mask = HDI_IMAGE;
  item.iImage = unchecked_rows > 0 ? 1 : 2;
  m_checkHead.SetItem(0, &item);
}

int CCheckListCtrl::GetHeaderImage() const {
  HDITEM item;
  item.mask = HDI_IMAGE;
  const_cast<CCheckHeadCtrl&>(m_checkHead).GetItem(0, &item);
  return item.iImage;
}
