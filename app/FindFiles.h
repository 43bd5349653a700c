// The "Search EDB file" dialog (template 173): walks a folder (optionally
// with its subfolders and a size range in KB), lists every "*.edb" file it
// finds with folder, size and modification time, and puts the path of the
// selected row into g_EdbPath. The walk runs inside the button handler; the
// finder's callback keeps the dialog painted and lets the user stop it.
#pragma once
#include "app/FileFinder.h"
#include "app/test_probe.h"
#include "platform/ui/afxwin.h"

class CFindFiles : public CDialog {
 public:
  explicit CFindFiles(CWnd* parent = nullptr);
  ~CFindFiles() override;

  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override { OnBnClickedSelect(); }
  void OnCancel() override { OnBnClickedCancel(); }

  void OnBnClickedBrowse();
  void OnBnClickedSizeBetween();
  void OnBnClickedStartSearching();
  void OnItemChangedResultList(NMHDR* header, LRESULT* result);
  void OnBnClickedSelect();
  void OnBnClickedCancel();

  // A row of the result list for `path` (name, folder, size, modified).
  void AddResultRow(const CString& path);
  void SetStatusText(const CString& text);
  // The "Size" column's text: "N KB" from 10 KB on, else "N B".
  static CString FormatSize(uint64_t size_in_bytes);

  bool IsSearching() const { return m_searching != 0; }
  CFileFinder& Finder() { return m_finder; }
  CListCtrl& ResultList() { return m_resultList; }

 private:
  // Reads an edit of digits as a size in KB (anything else counts as 0).
  uint64_t ReadKilobytes(int id) const;

  CImageList m_imageList;
  int m_searching = 0;
  CFileFinder m_finder;
  CListCtrl m_resultList;
  HICON m_hIcon;
  ProbeRegistration m_probe{"search", this};
};

// The finder's callback: shows each match and the folder being searched,
// then handles the window events that are waiting (so a click on "Cancel"
// reaches the dialog while the search runs).
void FinderCallback(CFileFinder* finder, int code, void* dialog);
