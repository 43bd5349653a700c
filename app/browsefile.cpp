// The open dialog; see browsefile.h.
#include "app/browsefile.h"

#include "app/FindFiles.h"
#include "app/app_globals.h"
#include "app/run_folders.h"
#include "platform/base/paths.h"
#include "platform/base/services.h"
#include "res/resource.h"
#include "store/store_globals.h"
#include "util/util_globals.h"

OpenDialogChoice OpenDialogChoice::Current() {
  return OpenDialogChoice{g_EdbPath, g_EdbFileTitle, g_SystemTempPath, g_TempFolder, g_ExchangeVersion};
}

void OpenDialogChoice::Restore() const {
  g_EdbPath = edb_path;
  g_EdbFileTitle = edb_file_title;
  g_SystemTempPath = system_temp_path;
  g_TempFolder = temp_folder;
  g_ExchangeVersion = exchange_version;
}

browsefile::browsefile(CWnd* parent) : CDialog(IDD_FILE_OPEN, parent), m_hIcon(LoadIconResource(IDI_FILE_OPEN)) {
  m_runSearchDialog = [this] {
    CFindFiles search(this);
    search.DoModal();
  };
}

browsefile::~browsefile() = default;

BOOL browsefile::OnInitDialog() {
  CDialog::OnInitDialog();
  SetIcon(const_cast<tw_ui::ImageData*>(m_hIcon), TRUE);
  SetIcon(const_cast<tw_ui::ImageData*>(m_hIcon), FALSE);
  BindCommand(IDC_OPEN_BROWSE_EDB, [this] { OnBnClickedBrowseEdb(); });
  BindCommand(IDC_OPEN_BROWSE_TEMP, [this] { OnBnClickedBrowseTemp(); });
  BindCommand(IDC_OPEN_SEARCH_EDB, [this] { OnBnClickedSearchEdbFile(); });
  BindCommand(IDC_OPEN_EXCHANGE2007, [this] { OnBnClickedExchange2007(); });
  BindCommand(IDC_OPEN_EXCHANGE2010, [this] { OnBnClickedExchange2010(); });
  BindCommand(IDC_OPEN_EXCHANGE2013, [this] { OnBnClickedExchange2013(); });

  // Each opening starts from the default temporary folder: the system
  // temporary path + "Tarnwell", private to this user.
  g_SystemTempPath = SystemTempPath();
  g_TempFolder = GetPrivateTempFolder();
  if (g_TempFolder.IsEmpty()) g_TempFolder = g_SystemTempPath + u"Tarnwell";
  GetDlgItem(IDC_OPEN_TEMP_PATH)->SetWindowText(g_TempFolder);
  // A reopened dialog shows what "Next..." will use: the kept path and layout.
  ShowEdbPath();
  ShowChosenLayout();
  return TRUE;
}

void browsefile::ShowEdbPath() { GetDlgItem(IDC_OPEN_EDB_PATH)->SetWindowText(g_EdbPath); }

void browsefile::ShowChosenLayout() {
  const std::pair<UINT, const char16_t*> radios[] = {
      {IDC_OPEN_EXCHANGE2007, u"2007"}, {IDC_OPEN_EXCHANGE2010, u"2010"}, {IDC_OPEN_EXCHANGE2013, u"2013"}};
  bool any = false;
  for (const auto& [id, layout] : radios) {
    const bool chosen = g_ExchangeVersion == layout;
    any = any || chosen;
    if (auto* radio = dynamic_cast<CButton*>(GetDlgItem(static_cast<int>(id)))) radio->SetCheck(chosen ? 1 : 0);
  }
  if (auto* none = dynamic_cast<CButton*>(GetDlgItem(IDC_OPEN_NO_LAYOUT))) none->SetCheck(any ? 0 : 1);
}

void browsefile::OnBnClickedExchange2007() { g_ExchangeVersion = u"2007"; }
void browsefile::OnBnClickedExchange2010() { g_ExchangeVersion = u"2010"; }
void browsefile::OnBnClickedExchange2013() { g_ExchangeVersion = u"2013"; }

void browsefile::OnBnClickedBrowseEdb() {
  FilePickerRequest request;
  request.title = u"Select Microsoft Exchange Database File...";
  request.filter = u"Microsoft Exchange Database  File (*edb)|*.edb;*.EDB||";
  CString path;
  if (!Services().PickFile(request, path)) return;
  g_EdbPath = path;
  g_EdbFileTitle = FileTitleFromPath(path);
  ShowEdbPath();
}

void browsefile::OnBnClickedBrowseTemp() {
  CString picked;
  if (!Services().PickFolder(u"Select the Temp Path", CString(), picked)) return;
  if (!picked.IsEmpty()) {
    // "Tarnwell" below the picked folder, made private like the default.
    const CString made = MakePrivateFolder(PathJoin(picked, u"Tarnwell"));
    g_TempFolder = made.IsEmpty() ? PathJoin(picked, u"Tarnwell") : made;
  } else {
    g_SystemTempPath = SystemTempPath();
    g_TempFolder = GetPrivateTempFolder();
  }
  GetDlgItem(IDC_OPEN_TEMP_PATH)->SetWindowText(g_TempFolder);
}

void browsefile::OnBnClickedSearchEdbFile() {
  if (m_runSearchDialog) m_runSearchDialog();
  // The edit follows g_EdbPath, which a cancelled search empties, so it never
  // shows a path "Next..." would not use.
  ShowEdbPath();
}

void browsefile::OnBnClickedNext() {
  if (g_EdbPath.IsEmpty() || !PathExists(g_EdbPath)) {
    MessageBox(this, u"Please select valid file", kCaption, kErrorStyle);
    return;
  }
  if (g_ExchangeVersion.IsEmpty()) {
    MessageBox(this, u"Please select which exchange version of edb file", kCaption, kErrorStyle);
    return;
  }
  // The work folder is named after the file that will be scanned, however
  // it was chosen (picked, found by the search, or kept from before).
  g_EdbFileTitle = FileTitleFromPath(g_EdbPath);
  g_OpenConfirmed = 1;
  EndDialog(IDOK);
}

void browsefile::OnBnClickedCancel() {
  g_OpenConfirmed = 0;
  EndDialog(IDCANCEL);
}
