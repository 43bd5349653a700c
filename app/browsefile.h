// The open dialog (template 153): the database file (picked, or found with
// the search dialog), the folder for temporary files and the store layout.
// It writes its choice into the run's globals (g_EdbPath, g_EdbFileTitle,
// g_TempFolder, g_ExchangeVersion, g_OpenConfirmed); the main dialog reads
// them after it closes.
#pragma once
#include "app/test_probe.h"
#include "platform/ui/afxwin.h"

// What the open dialog (and the search dialog it runs) writes into the
// run's globals, taken before it opens. An open that is cancelled, or
// refused afterwards, puts it back: the database still loaded goes on with
// its own path, layout and temporary folder.
struct OpenDialogChoice {
  CString edb_path, edb_file_title, system_temp_path, temp_folder, exchange_version;
  static OpenDialogChoice Current();
  void Restore() const;
};

class browsefile : public CDialog {
 public:
  explicit browsefile(CWnd* parent = nullptr);
  ~browsefile() override;

  BOOL OnInitDialog() override;
  void OnOK() override { OnBnClickedNext(); }
  void OnCancel() override { OnBnClickedCancel(); }

  void OnBnClickedNext();
  void OnBnClickedCancel();
  void OnBnClickedBrowseEdb();
  void OnBnClickedBrowseTemp();
  void OnBnClickedSearchEdbFile();
  void OnBnClickedExchange2007();
  void OnBnClickedExchange2010();
  void OnBnClickedExchange2013();

  // Runs the search dialog; a test replaces it (no modal loop headless).
  std::function<void()> m_runSearchDialog;

 private:
  void ShowEdbPath();
  void ShowChosenLayout();

  HICON m_hIcon;
  ProbeRegistration m_probe{"open", this};
};
