// "Export to PST, MSG, HTML" (template 171): the checked rows of the main
// list as .msg or .html files, as items of the list PST, or as folders of
// their attachments, by the mode radio chosen. It opens in "Export to MSG"
// mode. Everything else is shared with the EML dialog
// (export_dialog_common.h); a run locks the radios with the other controls.
#pragma once
#include "export/files/export_dialog_common.h"

class CExport2MSG : public CListExportDialog {
 public:
  explicit CExport2MSG(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;

  // The mode radios: 1052 "pst", 1053 "msg", 1054 "html", 1065 "att".
  void OnModePst() { SetMode(ListExportMode::kPst); }
  void OnModeMsg() { SetMode(ListExportMode::kMsg); }
  void OnModeHtml() { SetMode(ListExportMode::kHtml); }
  void OnModeAttachment() { SetMode(ListExportMode::kAttachments); }
  ListExportMode Mode() const { return m_mode; }

 protected:
  ListExportMode ChosenMode() const override { return m_mode; }
  std::vector<int> ExtraLockedControls() const override;

 private:
  void SetMode(ListExportMode mode) { m_mode = mode; }
  ListExportMode m_mode = ListExportMode::kMsg;
};

// The last "Export to PST, MSG, HTML" dialog opened (kept after it closes).
extern CExport2MSG* g_ExportMsgDialog;
