// Template 170, the "Export Items" dialog of Save Mailbox: the destination
// row, the output types with the split controls ("Export to"), the date
// filter row, the log with its labels and progress bar ("Logs"), and the
// Start and Exit buttons. Rectangles in dialog units; widths leave room for
// the desktop's font, which is wider than the one the layout was made for.
#include "platform/ui/windef.h"
#include "res/resources.h"

namespace tw_res {

// The template is a function-local static: it is built on the first call, and the returned
// reference stays valid until the program ends.
const tw_ui::DlgTemplate& ExportItemsTemplate() {
  constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
  constexpr DWORD kGroupBox = kChild | BS_GROUPBOX;
  // Carries neither WS_GROUP nor WS_TABSTOP. The first of the four radios adds both, which opens
  // the group: choosing one clears the others, and Tab stops once for the whole set. A radio added
  // in front of it would have to take over those two flags.
  constexpr DWORD kRadio = kChild | BS_AUTORADIOBUTTON;
  constexpr DWORD kCheck = kChild | BS_AUTOCHECKBOX | WS_TABSTOP;
  // The list shows entries in text order, not in the order they are added, so "10" comes before
  // "5". Code that fills or reads it should not equate an entry's position with the order of
  // insertion.
  constexpr DWORD kSortedDropList = CBS_DROPDOWNLIST | 0x0100;  // CBS_SORT
  // SysDateTimePick32: DTS_LONGDATEFORMAT | DTS_RIGHTALIGN, disabled at first.
  constexpr DWORD kDatePicker = kChild | WS_TABSTOP | WS_DISABLED | 0x0004 | 0x0020;
  // The two numbers are the edit styles for automatic vertical and horizontal scrolling; with the
  // horizontal one, long log lines run on sideways instead of wrapping.
  constexpr DWORD kLog = kChild | WS_BORDER | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | 0x0040 | 0x0080;  // auto scroll
  // Each item gives left, top, width and height, and the rows depend on each other. The frames
  // start at 7 and are 385 wide, ending at 392, which leaves the same margin of 7 in the 399
  // units. The output types repeat every 24 units (62, 86, 110, 134), each with its explanation 12
  // below, and the split row takes the next step at 158. The frame around them ends at 34 + 140 =
  // 174, just above the filter frame at 176, so another type means moving everything below it.
  static const tw_ui::DlgTemplate t{
      IDD_EXPORT_ITEMS,
      u"Export Items",
      399, 362,
      WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
      0,
      u"MS Shell Dlg", 8,
      0,
      {
          // Destination.
          {IDC_STATIC, u"Button", u"", 7, 3, 385, 28, kGroupBox, 0, 0},
          {IDC_STATIC, u"Static", u"Destination Path: ", 14, 14, 76, 10, kChild, 0, 0},
          {IDC_EXPORT_DESTINATION, u"Edit", u"", 92, 11, 236, 16, kChild | WS_BORDER | ES_AUTOHSCROLL | WS_DISABLED, 0, 0},
          {IDC_EXPORT_BROWSE, u"Button", u"Browse", 334, 10, 52, 18, kChild | WS_TABSTOP, 0, 0},
          // Output type and split.
          {IDC_STATIC, u"Button", u"Export to", 7, 34, 385, 140, kGroupBox, 0, 0},
          {IDC_EXPORT_TYPE_CAPTION, u"Static", u"Select the output type option to save recovered data", 14, 46, 372, 12,
           kChild, 0, 0},
          {IDC_EXPORT_PST, u"Button", u"Save in outlook(as .pst file)", 20, 62, 180, 12, kRadio | WS_GROUP | WS_TABSTOP, 0, 0},
          {IDC_STATIC, u"Static", u"Select this option to save the recovered data in outlook", 34, 74, 350, 10, kChild, 0, 0},
          {IDC_EXPORT_EML, u"Button", u"Save as EML file(.eml)", 20, 86, 180, 12, kRadio, 0, 0},
          {IDC_STATIC, u"Static", u"Select this option to save then recovered data in EML", 34, 98, 350, 10, kChild, 0, 0},
          {IDC_EXPORT_MSG, u"Button", u"Save as MSG file(.msg)", 20, 110, 180, 12, kRadio, 0, 0},
          {IDC_STATIC, u"Static", u"Select this option to save then recovered data in MSG", 34, 122, 350, 10, kChild, 0, 0},
          {IDC_EXPORT_HTML, u"Button", u"Save as HTML file(.html)", 20, 134, 180, 12, kRadio, 0, 0},
          {IDC_STATIC, u"Static", u"Select this option to save then recovered data in HTML", 34, 146, 350, 10, kChild, 0, 0},
          {IDC_EXPORT_SPLIT, u"Button", u"Split Mailbox PST", 20, 158, 100, 12, kCheck, 0, 0},
          {IDC_EXPORT_SPLIT_SIZE, u"ComboBox", u"", 124, 156, 64, 15, kChild | WS_TABSTOP | WS_VSCROLL | kSortedDropList, 0, 0},
          // Date filter.
          {IDC_STATIC, u"Button", u"", 7, 176, 385, 30, kGroupBox, 0, 0},
          {IDC_EXPORT_FILTER, u"Button", u"Message Filter:", 14, 188, 84, 12, kCheck, 0, 0},
          {IDC_STATIC, u"Static", u"From Date:", 102, 189, 46, 10, kChild, 0, 0},
          {IDC_EXPORT_FROM_DATE, u"SysDateTimePick32", u"", 148, 185, 92, 17, kDatePicker, 0, 0},
          {IDC_STATIC, u"Static", u"To Date : ", 246, 189, 44, 10, kChild, 0, 0},
          {IDC_EXPORT_TO_DATE, u"SysDateTimePick32", u"", 292, 185, 92, 17, kDatePicker, 0, 0},
          // Log.
          {IDC_STATIC, u"Button", u"Logs", 7, 208, 385, 128, kGroupBox, 0, 0},
          {IDC_EXPORT_MAILBOX_CAPTION, u"Static", u"MailBox Name :", 14, 220, 86, 12, kChild, 0, 0},
          {IDC_EXPORT_MAILBOX_NAME, u"Static", u"?????", 102, 220, 284, 12, kChild, 0, 0},
          {IDC_EXPORT_FOLDER_CAPTION, u"Static", u"Folder Path :", 14, 234, 86, 12, kChild, 0, 0},
          {IDC_EXPORT_FOLDER_PATH, u"Static", u"????", 102, 234, 284, 12, kChild, 0, 0},
          {IDC_EXPORT_LOG, u"RichEdit20W", u"", 14, 249, 372, 64, kLog, 0, 0},
          {IDC_EXPORT_ITEMS_CAPTION, u"Static", u"Folder Items:", 14, 318, 86, 12, kChild, 0, 0},
          {IDC_EXPORT_PROGRESS, u"msctls_progress32", u"", 102, 316, 284, 14, kChild | WS_BORDER, 0, 0},
          // Buttons.
          {IDC_EXPORT_START, u"Button", u"Start Export !", 246, 340, 80, 18,
           kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0},
          {IDCANCEL, u"Button", u"Exit", 330, 340, 56, 18, kChild | WS_TABSTOP, 0, 0},
      }};
  return t;
}

}  // namespace tw_res
