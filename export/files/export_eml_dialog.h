// "Export to EML" (template 169): the checked rows of the main list as
// .eml files under the chosen folder. Everything but the mode is shared
// with the other list export dialog (export_dialog_common.h).
#pragma once
#include "export/files/export_dialog_common.h"

class CExport2EML : public CListExportDialog {
 public:
  explicit CExport2EML(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;

 protected:
  ListExportMode ChosenMode() const override { return ListExportMode::kEml; }
};

// The last "Export to EML" dialog opened (kept after it closes).
extern CExport2EML* g_ExportEmlDialog;
