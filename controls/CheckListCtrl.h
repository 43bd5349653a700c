// The main dialog's item list: check boxes per row and a header image in
// column 0 that shows whether every row is checked; a click on that header
// checks or unchecks all rows on a worker thread.
#pragma once
#include <functional>
#include <thread>
#include "platform/ui/window_models.h"

class CCheckHeadCtrl : public CHeaderCtrl {
 public:
  CCheckHeadCtrl();
  ~CCheckHeadCtrl() override;
  // HDN_ITEMCLICK (reflected): a click on column 0 swaps the header image and
  // starts the check-all thread.
  void OnItemClicked(NMHDR* header, LRESULT* result);
  // Waits for a check-all thread that is still running (tests, shutdown).
  void WaitForCheckAll();
  // Told true when a check-all thread starts and false when it has done
  // its work (on that thread), so the owner can count it as busy.
  void SetRunningObserver(std::function<void(bool running)> observer) { m_onRunning = std::move(observer); }

  // Shared with the thread: the image just set and the list.
  HDITEM m_clickItem;
  CListCtrl* m_list = nullptr;
  std::function<void(bool running)> m_onRunning;

 private:
  std::thread m_thread;
};

// The check-all worker: checks (header image 2) or unchecks every row with
// the list disabled meanwhile. `param` is the CCheckHeadCtrl.
UINT CheckAllRowsThreadProc(LPVOID param);

class CCheckListCtrl : public CListCtrl {
 public:
  CCheckListCtrl();
  ~CCheckListCtrl() override;
  // Runs once: takes over the header, gives it the check images (bitmap
  // 167) and shows image 1 in column 0.
  BOOL Init();
  // LVN_ITEMCHANGED (reflected): with a state change, header image 2 when no
  // row is unchecked, else 1. The count of unchecked rows is kept by the
  // list, so this costs the same for 10 rows or 100,000.
  void OnItemChanged(NMHDR* header, LRESULT* result);
  // LVN_DELETEITEM and LVN_DELETEALLITEMS (reflected): the header image for
  // the rows that stay, so a new listing (an empty one included) starts
  // from a header that agrees with its rows.
  void OnDeleteItems(NMHDR* header, LRESULT* result);
  CCheckHeadCtrl& CheckHeader() { return m_checkHead; }
  // The image shown in header column 0.
  int GetHeaderImage() const;

 protected:
  // Image 1 while any row is unchecked, else 2 (an empty list too).
  void ShowHeaderImageFor(int unchecked_rows);
  int m_initialised = 0;
  CImageList m_headerImages;
  CCheckHeadCtrl m_checkHead;
};
