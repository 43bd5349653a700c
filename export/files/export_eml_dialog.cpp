// "Export to EML"; see export_eml_dialog.h.
#include "export/files/export_eml_dialog.h"

#include "res/resource.h"

// Runs the shared list export dialog on the EML template and publishes the instance in a global at
// initialisation.
CExport2EML* g_ExportEmlDialog = nullptr;

CExport2EML::CExport2EML(CWnd* parent) : CListExportDialog(IDD_LIST_EXPORT_EML, parent) {}

BOOL CExport2EML::OnInitDialog() {
  CListExportDialog::OnInitDialog();
  g_ExportEmlDialog = this;
  return TRUE;
}
