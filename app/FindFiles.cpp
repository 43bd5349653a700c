// The search dialog; see FindFiles.h.
#include "app/FindFiles.h"

#include <string>

#include "app/app_globals.h"
#include "platform/base/paths.h"
#include "platform/base/services.h"
#include "res/resource.h"
#include "store/store_globals.h"

CFindFiles::CFindFiles(CWnd* parent) : CDialog(IDD_FIND_FILES, parent), m_hIcon(LoadIconResource(IDI_FIND_FILES)) {}

// DestroyView runs in this body because the list, image list and finder are destroyed before the
// base destructor starts.
CFindFiles::~CFindFiles() { DestroyView(); }

void CFindFiles::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  // Ties m_resultList to its control; the column set-up in OnInitDialog needs this done first.
  DDX_Control(dx, IDC_FIND_RESULTS, m_resultList);
}

BOOL CFindFiles::OnInitDialog() {
  CDialog::OnInitDialog();
  GetDlgItem(IDC_FIND_MASK)->SetWindowText(u"*.edb");
  SetIcon(const_cast<tw_ui::ImageData*>(m_hIcon), TRUE);
  SetIcon(const_cast<tw_ui::ImageData*>(m_hIcon), FALSE);
  m_imageList.Create(16, 16, ILC_COLOR24 | ILC_MASK, 1, 1);
  if (m_hIcon) m_imageList.Add(m_hIcon);
  m_resultList.InsertColumn(0, u"Name", LVCFMT_LEFT, 150);
  m_resultList.InsertColumn(1, u"In Folder", LVCFMT_LEFT, 200);
  m_resultList.InsertColumn(2, u"Size", LVCFMT_LEFT, 60);
  m_resultList.InsertColumn(3, u"Modified", LVCFMT_LEFT, 120);
  // The widest times AddResultRow writes read in full in the desktop's font.
  m_resultList.WidenColumnToRead(3, {u"28-12-2000 12:59 PM", u"28-12-2000 12:59 AM"});
  m_resultList.SetImageList(&m_imageList, LVSIL_SMALL);
  // The new bits are added to the styles the list already has.
  m_resultList.SetExtendedStyle(m_resultList.GetExtendedStyle() | 0x1021);
  // The finder hands this pointer back untyped, and FinderCallback casts it to CFindFiles, so it
  // must be exactly that type.
  m_finder.SetCallback(&FinderCallback, this);

  BindCommand(IDC_FIND_BROWSE, [this] { OnBnClickedBrowse(); });
  BindCommand(IDC_FIND_SIZE_BETWEEN, [this] { OnBnClickedSizeBetween(); });
  BindCommand(IDC_FIND_START, [this] { OnBnClickedStartSearching(); });
  BindNotify(LVN_ITEMCHANGED, IDC_FIND_RESULTS,
             [this](NMHDR* header, LRESULT* result) { OnItemChangedResultList(header, result); });
  return TRUE;
}

void FinderCallback(CFileFinder* finder, int code, void* dialog) {
  auto* dlg = static_cast<CFindFiles*>(dialog);
  // A match is appended before it is reported, so the newest path sits at count - 1.
  if (code == FF_FOUND) dlg->AddResultRow(finder->GetFilePath(finder->GetFileCount() - 1).GetPath());
  if (code == FF_FOUND || code == FF_FOLDER) {
    CString status;
    status.Format(u"(%d) - %s", finder->GetFileCount(), static_cast<LPCTSTR>(finder->GetSearchingFolder()));
    dlg->SetStatusText(status);
  }
  // Keep the dialog painted and let a click on "Cancel" arrive.
  tw_ui::PumpEvents(0);
}

// Whole kilobytes are truncated, not rounded: 10239 bytes gives "10239 B", 10240 gives "10 KB" and
// 20479 gives "19 KB".
CString CFindFiles::FormatSize(uint64_t size_in_bytes) {
  const uint64_t kb = size_in_bytes / 1024;
  return kb >= 10 ? CString::FromUtf8(std::to_string(kb) + " KB")
                  : CString::FromUtf8(std::to_string(size_in_bytes) + " B");
}

void CFindFiles::AddResultRow(const CString& path) {
  CPath found(path);
  // OnItemChangedResultList rebuilds the full path from columns 0 and 1, so they must keep holding
  // the bare file name and its folder.
  const int row = m_resultList.InsertItem(m_resultList.GetItemCount(), found.GetFileName());
  m_resultList.SetItemText(row, 1, found.GetLocation());
  m_resultList.SetItemText(row, 2, FormatSize(found.GetFileSize()));
  m_resultList.SetItemText(row, 3, found.GetFileTime(2).Format(u"%d-%m-%Y %I:%M %p"));
}

void CFindFiles::SetStatusText(const CString& text) { GetDlgItem(IDC_FIND_STATUS)->SetWindowText(text); }

// An empty edit gives 0, and so does "12a", because one non-digit rejects the number. The cap of
// UINT64_MAX / 1024 lets the caller multiply by 1024 without overflow.
uint64_t CFindFiles::ReadKilobytes(int id) const {
  const std::string digits = GetDlgItem(id)->GetWindowTextString().ToUtf8();
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    // A size past 2^54 KB is no size a file can have; stop before overflow.
    if (value > (UINT64_MAX / 1024 - 9) / 10) return UINT64_MAX / 1024;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

void CFindFiles::OnBnClickedStartSearching() {
  // While a search runs this same button reads "Cancel". The click arrives through PumpEvents
  // inside FindFiles, so it must only ask the outer call to stop and not start a second walk.
  if (m_searching) {
    m_finder.StopSearch();
    return;
  }
  const CString search_path = GetDlgItem(IDC_FIND_PATH)->GetWindowTextString();
  if (search_path.IsEmpty()) {
    MessageBox(this, u"Please provide location where you want to search edb file", kCaption, kErrorStyle);
    return;
  }
  FileSearchCriteria criteria;
  criteria.base_folder = search_path;
  criteria.name_mask = GetDlgItem(IDC_FIND_MASK)->GetWindowTextString();
  criteria.search_subfolders = static_cast<CButton*>(GetDlgItem(IDC_FIND_SUBFOLDERS))->GetCheck() ? 1 : 0;
  // Only files (the archive attribute) are found, never a folder.
  criteria.options = FileSearchCriteria::kAttributes;
  criteria.attribute_mask = FILE_ATTRIBUTE_ARCHIVE;
  if (static_cast<CButton*>(GetDlgItem(IDC_FIND_SIZE_BETWEEN))->GetCheck()) {
    criteria.options |= FileSearchCriteria::kSize;
    // The edits hold KB and the criteria hold bytes, both ends inclusive: 10 to 20 becomes 10240
    // to 20480.
    criteria.size_from = ReadKilobytes(IDC_FIND_SIZE_FROM) * 1024;
    criteria.size_to = ReadKilobytes(IDC_FIND_SIZE_TO) * 1024;
  }
  m_resultList.DeleteAllItems();
  CString status;
  status.Format(u"%d items found", 0);
  SetStatusText(status);
  // Set before the walk starts, since the callback may deliver another click at once.
  m_searching = 1;
  GetDlgItem(IDC_FIND_START)->SetWindowText(u"Cancel");
  // FindFiles appends to the finder's list, so earlier matches must go first or the count would no
  // longer agree with the emptied rows.
  m_finder.RemoveAll();
  // Returns only when the walk has ended; rows are added meanwhile through FinderCallback.
  m_finder.FindFiles(criteria);
  GetDlgItem(IDC_FIND_START)->SetWindowText(u"Search");
  m_searching = 0;
  // After a stopped search this counts the matches found up to then.
  status.Format(u"%d items found", m_finder.GetFileCount());
  SetStatusText(status);
}

// Only the check box decides whether a search uses the sizes; this just makes the edits follow it.
void CFindFiles::OnBnClickedSizeBetween() {
  const BOOL on = static_cast<CButton*>(GetDlgItem(IDC_FIND_SIZE_BETWEEN))->GetCheck() ? TRUE : FALSE;
  GetDlgItem(IDC_FIND_SIZE_FROM)->EnableWindow(on);
  GetDlgItem(IDC_FIND_SIZE_TO)->EnableWindow(on);
}

void CFindFiles::OnBnClickedBrowse() {
  CString picked;
  // A cancelled picker empties the field.
  if (!Services().PickFolder(u"Select a directory...", CString(), picked)) picked.Empty();
  GetDlgItem(IDC_FIND_PATH)->SetWindowText(picked);
}

void CFindFiles::OnItemChangedResultList(NMHDR* header, LRESULT* result) {
  int row = m_resultList.GetSelectionMark();
  // The row being selected now counts even when the list moves its
  // selection mark only after reporting the change.
  const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
  // With the mark still on row 2 and row 5 becoming selected, iItem makes row 5 the one used.
  if (change && (change->uNewState & LVIS_SELECTED) && !(change->uOldState & LVIS_SELECTED)) row = change->iItem;
  // Without a valid row, g_EdbPath keeps its earlier value.
  if (row >= 0 && row < m_resultList.GetItemCount())
    g_EdbPath = PathJoin(m_resultList.GetItemText(row, 1), m_resultList.GetItemText(row, 0));
  if (result) *result = 0;
}

// Does not write g_EdbPath, which the selection change has already set; it only checks that a row
// is marked.
void CFindFiles::OnBnClickedSelect() {
  const int row = m_resultList.GetSelectionMark();
  const CString name = row >= 0 ? m_resultList.GetItemText(row, 0) : CString();
  if (name.IsEmpty()) {
    MessageBox(this, u"Please select edb file from search list", kCaption, kErrorStyle);
    return;
  }
  m_finder.StopSearch();
  EndDialog(IDOK);
}

void CFindFiles::OnBnClickedCancel() {
  // Cancel also ends a search that is still running; the dialog closes as
  // soon as the walk has unwound.
  m_finder.StopSearch();
  // The open dialog shows g_EdbPath again after this dialog closes, so its edit becomes empty too.
  g_EdbPath.Empty();
  EndDialog(IDCANCEL);
}
