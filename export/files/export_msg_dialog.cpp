// "Export to PST, MSG, HTML"; see export_msg_dialog.h.
#include "export/files/export_msg_dialog.h"

#include "res/resource.h"

// Adds a choice of output mode to the shared dialog: each radio's command stores its mode, which
// the base class reads once at Start.
CExport2MSG* g_ExportMsgDialog = nullptr;

namespace {
// Both the initial check marks and the locking during a run walk this list, so a new mode radio
// must be added here.
constexpr int kModeRadios[] = {IDC_LIST_EXPORT_MODE_PST, IDC_LIST_EXPORT_MODE_MSG, IDC_LIST_EXPORT_MODE_HTML,
                               IDC_LIST_EXPORT_MODE_ATT};
}  // namespace

CExport2MSG::CExport2MSG(CWnd* parent) : CListExportDialog(IDD_LIST_EXPORT_MSG, parent) {}

BOOL CExport2MSG::OnInitDialog() {
  CListExportDialog::OnInitDialog();
  g_ExportMsgDialog = this;
  BindCommand(IDC_LIST_EXPORT_MODE_PST, [this] { OnModePst(); });
  BindCommand(IDC_LIST_EXPORT_MODE_MSG, [this] { OnModeMsg(); });
  BindCommand(IDC_LIST_EXPORT_MODE_HTML, [this] { OnModeHtml(); });
  BindCommand(IDC_LIST_EXPORT_MODE_ATT, [this] { OnModeAttachment(); });
  // Every dialog opens in "Export to MSG" mode, whatever the last one used.
  for (int id : kModeRadios)
    if (auto* radio = dynamic_cast<CButton*>(GetDlgItem(id))) radio->SetCheck(id == IDC_LIST_EXPORT_MODE_MSG ? 1 : 0);
  // Set together with the radios because Start reads m_mode, not the check marks; the two must
  // agree.
  m_mode = ListExportMode::kMsg;
  return TRUE;
}

std::vector<int> CExport2MSG::ExtraLockedControls() const {
  return std::vector<int>(std::begin(kModeRadios), std::end(kModeRadios));
}
