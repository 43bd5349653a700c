// Templates 169 "Export to EML" and 171 "Export to PST, MSG, HTML", the two
// dialogs of the list export: the destination row, the date filter, the
// log with its progress bar, and Start/Exit; 171 adds the four mode radios.
// Rectangles in dialog units. Labels are wider than in the layout the
// dialogs were made for, so that they read in full in the desktop's font;
// template 171 is wider for the same reason (its four radios share a row).
// The etched lines are one-unit-high frames.
#include "platform/ui/windef.h"
#include "res/resources.h"

namespace tw_res {

namespace {
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kFrame = kChild | BS_GROUPBOX;
constexpr DWORD kCheck = kChild | BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr DWORD kRadio = kChild | BS_AUTORADIOBUTTON;
// SysDateTimePick32: DTS_LONGDATEFORMAT | DTS_RIGHTALIGN, disabled at first.
constexpr DWORD kDatePicker = kChild | WS_TABSTOP | WS_DISABLED | 0x0004 | 0x0020;
// RichEdit 2.0: bordered, multi-line, auto vertical and horizontal scroll.
constexpr DWORD kLog = kChild | WS_BORDER | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | 0x0040 | 0x0080;
constexpr DWORD kPathEdit = kChild | WS_BORDER | ES_AUTOHSCROLL | WS_DISABLED;
}  // namespace

const tw_ui::DlgTemplate& ListExportEmlTemplate() {
  static const tw_ui::DlgTemplate t{
      IDD_LIST_EXPORT_EML,
      u"Export to EML",
      335, 256,
      WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
      0,
      u"MS Shell Dlg", 8,
      0,
      {
          {IDC_STATIC, u"Static", u"Convert message(s) in EML format", 5, 7, 170, 10, kChild, 0, 0},
          {IDC_STATIC, u"Button", u"", 0, 22, 335, 1, kFrame, 0, 0},
          {IDC_STATIC, u"Static", u"Destination Path:", 4, 25, 90, 10, kChild, 0, 0},
          {IDC_STATIC, u"Button", u"", 2, 36, 330, 29, kFrame, 0, 0},
          {IDC_LIST_EXPORT_DESTINATION, u"Edit", u"", 6, 44, 268, 17, kPathEdit, 0, 0},
          {IDC_LIST_EXPORT_BROWSE, u"Button", u"Browse", 280, 44, 46, 18, kChild | WS_TABSTOP, 0, 0},
          {IDC_STATIC, u"Button", u" ", 2, 71, 329, 50, kFrame | WS_DISABLED, 0, 0},
          {IDC_LIST_EXPORT_FILTER, u"Button", u"Message Filter:", 5, 70, 90, 11, kCheck, 0, 0},
          {IDC_STATIC, u"Static", u"From Date:", 20, 87, 56, 10, kChild, 0, 0},
          {IDC_LIST_EXPORT_FROM_DATE, u"SysDateTimePick32", u"", 79, 84, 243, 15, kDatePicker, 0, 0},
          {IDC_STATIC, u"Static", u"To Date : ", 20, 105, 56, 10, kChild, 0, 0},
          {IDC_LIST_EXPORT_TO_DATE, u"SysDateTimePick32", u"", 79, 102, 243, 15, kDatePicker, 0, 0},
          {IDC_STATIC, u"Button", u"", 0, 128, 335, 1, kFrame, 0, 0},
          {IDC_STATIC, u"Static", u"Logs:", 4, 131, 40, 10, kChild, 0, 0},
          {IDC_LIST_EXPORT_LOG, u"RichEdit20W", u"", 3, 142, 329, 60, kLog, 0, 0},
          {IDC_LIST_EXPORT_PROGRESS, u"msctls_progress32", u"", 3, 209, 329, 12, kChild | WS_BORDER, 0, 0},
          {IDOK, u"Button", u"Start Export", 107, 232, 70, 18, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0},
          {IDCANCEL, u"Button", u"Exit", 181, 232, 50, 18, kChild | WS_TABSTOP, 0, 0},
      }};
  return t;
}

const tw_ui::DlgTemplate& ListExportMsgTemplate() {
  static const tw_ui::DlgTemplate t{
      IDD_LIST_EXPORT_MSG,
      u"Export to PST, MSG, HTML",
      380, 288,
      WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
      0,
      u"MS Shell Dlg", 8,
      0,
      {
          {IDC_STATIC, u"Static", u"Export Mode :", 5, 19, 60, 10, kChild, 0, 0},
          {IDC_LIST_EXPORT_MODE_PST, u"Button", u"Export to PST", 66, 18, 70, 11, kRadio | WS_GROUP | WS_TABSTOP, 0, 0},
          {IDC_LIST_EXPORT_MODE_MSG, u"Button", u"Export to MSG", 138, 18, 70, 11, kRadio, 0, 0},
          {IDC_LIST_EXPORT_MODE_HTML, u"Button", u"Export to HTML", 210, 18, 74, 11, kRadio, 0, 0},
          {IDC_LIST_EXPORT_MODE_ATT, u"Button", u"Export Attachment", 286, 18, 90, 11, kRadio, 0, 0},
          {IDC_STATIC, u"Button", u"", 0, 39, 380, 1, kFrame, 0, 0},
          {IDC_STATIC, u"Static", u"Destination Path:", 4, 45, 90, 10, kChild, 0, 0},
          {IDC_STATIC, u"Button", u"", 2, 55, 375, 29, kFrame, 0, 0},
          {IDC_LIST_EXPORT_DESTINATION, u"Edit", u"", 5, 62, 308, 17, kPathEdit, 0, 0},
          {IDC_LIST_EXPORT_BROWSE, u"Button", u"Browse", 320, 62, 51, 18, kChild | WS_TABSTOP, 0, 0},
          {IDC_STATIC, u"Button", u" ", 4, 89, 366, 50, kFrame | WS_DISABLED, 0, 0},
          {IDC_LIST_EXPORT_FILTER, u"Button", u"Message Filter:", 7, 88, 90, 11, kCheck, 0, 0},
          {IDC_STATIC, u"Static", u"From Date:", 22, 105, 56, 10, kChild, 0, 0},
          {IDC_LIST_EXPORT_FROM_DATE, u"SysDateTimePick32", u"", 81, 102, 280, 15, kDatePicker, 0, 0},
          {IDC_STATIC, u"Static", u"To Date : ", 22, 123, 56, 10, kChild, 0, 0},
          {IDC_LIST_EXPORT_TO_DATE, u"SysDateTimePick32", u"", 81, 120, 280, 15, kDatePicker, 0, 0},
          {IDC_STATIC, u"Button", u"", 0, 144, 380, 1, kFrame, 0, 0},
          {IDC_STATIC, u"Static", u"Logs:", 5, 148, 40, 10, kChild, 0, 0},
          {IDC_LIST_EXPORT_LOG, u"RichEdit20W", u"", 3, 161, 374, 84, kLog, 0, 0},
          {IDC_LIST_EXPORT_PROGRESS, u"msctls_progress32", u"", 3, 248, 374, 12, kChild | WS_BORDER, 0, 0},
          {IDOK, u"Button", u"Start Export", 120, 267, 70, 18, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0},
          {IDCANCEL, u"Button", u"Exit", 196, 267, 50, 18, kChild | WS_TABSTOP, 0, 0},
      }};
  return t;
}

}  // namespace tw_res
