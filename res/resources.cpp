/*
 * Supplies the window layer with its dialogs, menus, images and strings, looked up by numeric id.
 * InstallResources registers a table of four lookup functions, and has to run before the first
 * dialog, menu or image is requested. Each lookup returns a pointer to static data, or null for an
 * id it does not know, so callers neither free nor copy what they get. Dialogs and menus are
 * literal tables built on first use, while the images are painted pixel by pixel into one shared
 * map. The export dialogs come from functions defined in their own source files and are only
 * dispatched here.
 */
#include "res/resources.h"

#include <map>
#include <mutex>
#include "platform/ui/windef.h"
#include "res/layout_labels.h"

using tw_ui::DlgItemTemplate;
using tw_ui::DlgTemplate;
using tw_ui::ImageData;
using tw_ui::MenuTemplate;
using tw_ui::MenuTemplateItem;

namespace {

// Controls that must start hidden use plain WS_CHILD instead.
constexpr DWORD kChildVisible = WS_CHILD | WS_VISIBLE;

// ---- dialogs ----------------------------------------------------------------------------

const DlgTemplate& MainDialog() {
  // The last number of an item is its image id, used by the two banner statics. The right banner
  // lies over the end of the wide one: 442 + 195 = 637. The hidden splitter statics mark the gaps
  // between the panes: the tree ends at 3 + 142 = 145 and the list starts at 151, with the first
  // splitter at 146 to 150; the list ends at 92 + 112 = 204 and the browser starts at 209, exactly
  // the second splitter's 5 units. Moving a pane means moving its splitter rectangle too.
  static const DlgTemplate t{
      IDD_EDBEXPORT_DIALOG,
      u"Tarnwell Exchange Recovery Recovery",
      638, 408,
      WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX,
      WS_EX_APPWINDOW,
      u"MS Shell Dlg", 8,
      IDR_MAINMENU,
      {
          {IDC_STATIC, u"Static", u"", 0, 0, 637, 63, kChildVisible | SS_BITMAP, 0, IDB_BANNER},
          {IDC_BANNER_RIGHT, u"Static", u"", 442, 0, 195, 63, kChildVisible | SS_BITMAP, 0, IDB_BANNER_RIGHT},
          // Wider than the original 85 units: the label must read in full in the
          // desktop's font, which is wider than the one the layout was made for.
          {IDC_STATIC, u"Static", u"Select Exchange EDB file: ", 5, 73, 104, 11, kChildVisible, 0, 0},
          {IDC_EDB_PATH, u"Edit", u"", 110, 70, 245, 17, kChildVisible | WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, 0, 0},
          {IDC_BROWSE, u"Button", u"Browse", 359, 68, 66, 20, kChildVisible | WS_TABSTOP, 0, 0},
          {IDC_SAVE_MAILBOX, u"Button", u"Save Mailbox", 429, 68, 86, 20, kChildVisible | WS_TABSTOP, 0, 0},
          {IDC_STOP, u"Button", u"Stop", 518, 68, 62, 20, kChildVisible | WS_TABSTOP, 0, 0},
          {IDCANCEL, u"Button", u"Exit", 582, 68, 52, 20, kChildVisible | WS_TABSTOP, 0, 0},
          {IDC_TREE, u"SysTreeView32", u"", 3, 92, 142, 303,
           kChildVisible | WS_BORDER | WS_HSCROLL | WS_TABSTOP | TVS_HASLINES | TVS_HASBUTTONS |
               TVS_LINESATROOT | TVS_SHOWSELALWAYS | TVS_CHECKBOXES | TVS_TRACKSELECT,
           0, 0},
          {IDC_LIST, u"SysListView32", u"", 151, 92, 483, 112,
           kChildVisible | WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS, 0, 0},
          {IDC_EXPLORER, u"WebBrowser", u"", 151, 209, 483, 186, kChildVisible | WS_TABSTOP, 0, 0},
          {IDC_PROGRESS, u"msctls_progress32", u"", 4, 383, 36, 16, WS_CHILD | WS_BORDER, 0, 0},
          {IDC_TRANSPARENT_STATIC, u"Static", u"", 0, 375, 8, 8, kChildVisible, 0, 0},
          {IDC_RICHEDIT, u"RichEdit20W", u"", 153, 393, 466, 14, WS_CHILD | ES_MULTILINE, 0, 0},
          {IDC_SPLITTER1_RECT, u"Static", u"", 146, 93, 4, 299, WS_CHILD, 0, 0},
          {IDC_SPLITTER2_RECT, u"Static", u"", 149, 204, 488, 5, WS_CHILD, 0, 0},
      }};
  return t;
}

const DlgTemplate& AboutDialog() {
  // The picture takes the top 170 of 198 units; the buttons sit below it at 176, so they do not
  // overlap it.
  static const DlgTemplate t{
      IDD_ABOUTBOX,
      u"About Tarnwell Exchange Recovery Recovery",
      396, 198,
      WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
      0,
      u"MS Shell Dlg", 8,
      0,
      {
          {IDC_STATIC, u"Static", u"", 0, 0, 396, 170, kChildVisible | SS_BITMAP, 0, IDB_ABOUT},
          {IDC_ONLINE_PRODUCT, u"Button", u"Online Product Working", 204, 176, 120, 16, kChildVisible | WS_TABSTOP, 0, 0},
          {IDOK, u"Button", u"OK", 332, 176, 56, 16, kChildVisible | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0},
      }};
  return t;
}

// Styles the window layer has no name for (Windows values).
constexpr DWORD kEditDigitsOnly = 0x2000;     // ES_NUMBER
// Bits this low in a style mean different things to each window class, so this one belongs on list
// views only and the one above on edits only.
constexpr DWORD kListNoSortHeader = 0x8000;   // LVS_NOSORTHEADER

const DlgTemplate& FileOpenDialog() {
  // The radio without WS_VISIBLE opens the group with WS_GROUP. Checking it clears the three
  // visible layouts, which is how the dialog can show that none is chosen. The layout captions are
  // shared constants because the scan reports a layout by the same text. Both path fields start
  // disabled, so a path gets in through the buttons beside them, not by typing.
  static const DlgTemplate t{
      IDD_FILE_OPEN,
      u"File Open Dialog",
      340, 253,
      WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
      0,
      u"MS Shell Dlg", 8,
      0,
      {
          {IDC_OPEN_HEADING, u"Static", u"Please Select Exchange Database (*.edb) File", 10, 15, 221, 13, kChildVisible, 0, 0},
          {IDC_STATIC, u"Static", u"Select Exchange Database", 9, 37, 120, 11, kChildVisible, 0, 0},
          {IDC_OPEN_EDB_PATH, u"Edit", u"", 12, 53, 213, 18, kChildVisible | WS_BORDER | ES_AUTOHSCROLL | WS_DISABLED, 0, 0},
          {IDC_OPEN_BROWSE_EDB, u"Button", u"Browse", 229, 53, 42, 18, kChildVisible | WS_TABSTOP, 0, 0},
          {IDC_OPEN_SEARCH_EDB, u"Button", u"Search EDB file", 274, 53, 62, 18, kChildVisible | WS_TABSTOP, 0, 0},
          {IDC_STATIC, u"Static", u"Temp file location", 9, 79, 100, 11, kChildVisible, 0, 0},
          {IDC_OPEN_TEMP_PATH, u"Edit", u"", 8, 91, 280, 19, kChildVisible | WS_BORDER | ES_AUTOHSCROLL | WS_DISABLED, 0, 0},
          {IDC_OPEN_BROWSE_TEMP, u"Button", u"Browse", 291, 91, 46, 20, kChildVisible | WS_TABSTOP, 0, 0},
          {IDC_STATIC, u"Static", u"Exchange Server type files.", 9, 125, 124, 11, kChildVisible, 0, 0},
          {IDC_STATIC, u"Button", u"", 13, 138, 314, 77, kChildVisible | BS_GROUPBOX, 0, 0},
          {IDC_OPEN_NO_LAYOUT, u"Button", u"", 97, 140, 12, 12, WS_CHILD | BS_AUTORADIOBUTTON | WS_GROUP, 0, 0},
          {IDC_OPEN_EXCHANGE2007, u"Button", tw_res::kLayoutLabel2007, 97, 154, 175, 12,
           kChildVisible | BS_AUTORADIOBUTTON | WS_TABSTOP, 0, 0},
          {IDC_OPEN_EXCHANGE2010, u"Button", tw_res::kLayoutLabel2010, 97, 176, 120, 12, kChildVisible | BS_AUTORADIOBUTTON, 0, 0},
          {IDC_OPEN_EXCHANGE2013, u"Button", tw_res::kLayoutLabel2013, 97, 198, 120, 12, kChildVisible | BS_AUTORADIOBUTTON, 0, 0},
          {IDOK, u"Button", u"Next...", 108, 222, 66, 20, kChildVisible | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0},
          {IDCANCEL, u"Button", u"Cancel", 178, 222, 56, 20, kChildVisible | WS_TABSTOP, 0, 0},
      }};
  return t;
}

const DlgTemplate& FindFilesDialog() {
  // The mask field is created hidden and disabled. Both size fields start disabled as well,
  // matching their unchecked box, so code has to enable them when the box is ticked.
  static const DlgTemplate t{
      IDD_FIND_FILES,
      u"Search EDB file",
      343, 279,
      WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
      0,
      u"MS Shell Dlg", 8,
      0,
      {
          {IDC_STATIC, u"Button", u"Define search", 14, 2, 322, 36, kChildVisible | BS_GROUPBOX, 0, 0},
          {IDC_STATIC, u"Static", u"Search Path :", 27, 15, 48, 12, kChildVisible, 0, 0},
          {IDC_FIND_PATH, u"Edit", u"", 77, 15, 208, 16, kChildVisible | WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, 0, 0},
          {IDC_FIND_BROWSE, u"Button", u"Browse", 287, 14, 42, 18, kChildVisible | WS_TABSTOP, 0, 0},
          {IDC_STATIC, u"Button", u"Search options", 14, 42, 322, 48, kChildVisible | BS_GROUPBOX, 0, 0},
          {IDC_FIND_MASK, u"Edit", u"", 139, 50, 189, 12, WS_CHILD | WS_BORDER | WS_DISABLED, 0, 0},
          {IDC_FIND_SUBFOLDERS, u"Button", u"Search in subdirectories", 27, 55, 118, 12,
           kChildVisible | BS_AUTOCHECKBOX | WS_TABSTOP, 0, 0},
          {IDC_FIND_SIZE_BETWEEN, u"Button", u"Size between (in KB) ...", 27, 72, 102, 12,
           kChildVisible | BS_AUTOCHECKBOX | WS_TABSTOP, 0, 0},
          {IDC_FIND_SIZE_FROM, u"Edit", u"", 141, 70, 50, 17,
           kChildVisible | WS_BORDER | ES_AUTOHSCROLL | kEditDigitsOnly | WS_DISABLED | WS_TABSTOP, 0, 0},
          {IDC_STATIC, u"Static", u"and", 212, 71, 24, 12, kChildVisible, 0, 0},
          {IDC_FIND_SIZE_TO, u"Edit", u"", 248, 69, 50, 17,
           kChildVisible | WS_BORDER | ES_AUTOHSCROLL | kEditDigitsOnly | WS_DISABLED | WS_TABSTOP, 0, 0},
          {IDC_FIND_START, u"Button", u"Start Searching", 247, 92, 81, 20, kChildVisible | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0},
          {IDC_FIND_STATUS, u"Static", u"0 items found", 14, 95, 230, 18, kChildVisible, 0, 0},
          {IDC_FIND_RESULTS, u"SysListView32", u"", 14, 119, 322, 115,
           kChildVisible | WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS | kListNoSortHeader, 0, 0},
          {IDOK, u"Button", u"Select >>>", 119, 243, 62, 17, kChildVisible | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0},
          {IDCANCEL, u"Button", u"Cancel", 184, 243, 50, 17, kChildVisible | WS_TABSTOP, 0, 0},
      }};
  return t;
}

}  // namespace
namespace tw_res {
// Declared between two unnamed namespace blocks on purpose: inside one, these would be new
// functions local to this source file, and the link to the real definitions would fail.
const DlgTemplate& ExportItemsTemplate();  // export_items_template.cpp
const DlgTemplate& ListExportEmlTemplate();  // list_export_templates.cpp
const DlgTemplate& ListExportMsgTemplate();  // list_export_templates.cpp
}  // namespace tw_res
namespace {

// Only the requested template gets built. A new dialog needs a case here, or its id yields null.
const DlgTemplate* FindDialog(UINT id) {
  switch (id) {
    case IDD_EDBEXPORT_DIALOG: return &MainDialog();
    case IDD_ABOUTBOX: return &AboutDialog();
    case IDD_FILE_OPEN: return &FileOpenDialog();
    case IDD_FIND_FILES: return &FindFilesDialog();
    case IDD_EXPORT_ITEMS: return &tw_res::ExportItemsTemplate();
    case IDD_LIST_EXPORT_EML: return &tw_res::ListExportEmlTemplate();
    case IDD_LIST_EXPORT_MSG: return &tw_res::ListExportMsgTemplate();
    default: return nullptr;
  }
}

// ---- menus ------------------------------------------------------------------------------

const MenuTemplate* FindMenu(UINT id) {
  // Both menus are built on the first call, whichever id is asked for. Popup entries have id 0 and
  // carry children; commands have an id and an empty child list.
  static const MenuTemplate main_menu{
      IDR_MAINMENU,
      {
          {0, u"File", tw_ui::MF_POPUP,
           {{ID_FILE_OPENEXCHANGEEDB, u"Open Exchange EDB", 0, {}},
            {ID_FILE_SAVEMAILBOX, u"Save Mailbox", 0, {}},
            {ID_FILE_EXIT, u"Exit", 0, {}}}},
          {0, u"Help", tw_ui::MF_POPUP,
           {{ID_HELP_ABOUT, u"About Tarnwell Exchange Recovery", 0, {}},
            {ID_HELP_SOFTWAREHELPTOPIC, u"Software help topic", 0, {}},
            {ID_HELP_ONLINEPRODUCTWORKING, u"Online Product Working", 0, {}}}},
      }};
  static const MenuTemplate list_menu{
      IDR_LISTMENU,
      {
          {0, u"List", tw_ui::MF_POPUP,
           {{ID_EXPORT_TO_EML, u"Export to EML", 0, {}},
            {ID_EXPORT_TO_PST_MSG_HTML, u"Export to PST,MSG,HTML,Attachment", 0, {}}}},
      }};
  if (id == IDR_MAINMENU) return &main_menu;
  if (id == IDR_LISTMENU) return &list_menu;
  return nullptr;
}

// ---- images -----------------------------------------------------------------------------
// Our own artwork, drawn once from simple shapes.

constexpr uint32_t kTransparent = 0x00000000u;

// Pixels are ARGB with alpha in the top byte, so 0x806020 becomes 0xFF806020. A colour stored
// without this would be fully transparent.
uint32_t Opaque(uint32_t rgb) { return 0xFF000000u | rgb; }

// Pixels are stored row by row, w * h of them. The product is computed as int before the cast, so
// sizes must be positive and modest; the largest here is 594 * 276 = 163944.
ImageData Blank(int w, int h, uint32_t fill) {
  ImageData image;
  image.width = w;
  image.height = h;
  image.argb.assign(static_cast<size_t>(w * h), fill);
  return image;
}

// The right and bottom bounds are exclusive: 1, 3, 7, 5 colours columns 1 to 6 of rows 3 and 4.
// The rectangle is clipped to the image, so coordinates outside it are harmless, and an empty one
// draws nothing. Pixels are overwritten, not blended, so the order of calls decides what stays
// visible.
void Fill(ImageData& image, int x0, int y0, int x1, int y1, uint32_t colour) {
  for (int y = std::max(0, y0); y < std::min(image.height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(image.width, x1); ++x)
      image.argb[static_cast<size_t>(y * image.width + x)] = colour;
}

// A folder in `body` colour with a mark of `mark` colour.
ImageData Folder(uint32_t body, uint32_t mark) {
  // Later shapes cover earlier ones: the body is one pixel smaller on each side than the outline,
  // which leaves the edge showing as a border. Pixels outside the tab and outline stay
  // transparent. A mark in the body's own colour disappears, which gives the plain folder.
  ImageData image = Blank(16, 16, kTransparent);
  uint32_t edge = Opaque(0x806020);
  Fill(image, 1, 3, 7, 5, edge);               // tab
  Fill(image, 1, 4, 15, 14, edge);             // outline
  Fill(image, 2, 5, 14, 13, Opaque(body));     // body
  Fill(image, 9, 7, 13, 11, Opaque(mark));     // mark
  return image;
}

ImageData HeaderCheckStrip() {
  const uint32_t magenta = Opaque(0xFF00FF);
  // Three cells of 16 by 16: cell 0 stays blank, cell 1 is an empty box and cell 2 a ticked one.
  // The background is opaque magenta, so it shows unless whoever draws the strip masks that colour
  // out.
  ImageData image = Blank(48, 16, magenta);
  for (int box = 1; box <= 2; ++box) {
    int x0 = box * 16;
    // A dark 12 by 12 square, then a white 10 by 10 one inside it, leaves a one-pixel frame.
    Fill(image, x0 + 2, 2, x0 + 14, 14, Opaque(0x404040));
    Fill(image, x0 + 3, 3, x0 + 13, 13, Opaque(0xFFFFFF));
    if (box == 2) {
      // A check mark.
      const int pts[][2] = {{4, 8}, {5, 9}, {6, 10}, {7, 9}, {8, 8}, {9, 7}, {10, 6}, {11, 5}};
      // Each point paints one column two pixels high, ending at its own row. In the last cell x0
      // is 32, so {4, 8} colours column 36 in rows 7 and 8; the whole stroke stays within the
      // white area.
      for (auto& p : pts) Fill(image, x0 + p[0], p[1] - 1, x0 + p[0] + 1, p[1] + 1, Opaque(0x107010));
    }
  }
  return image;
}

// A horizontal blend: the first column has exactly the left colour, the last exactly the right
// one, and rows do not differ.
ImageData Banner(int w, int h, uint32_t left, uint32_t right) {
  ImageData image = Blank(w, h, 0);
  for (int x = 0; x < w; ++x) {
    // Blends one 8-bit channel and puts it back in its place. The values are signed because the
    // right one may be smaller, and the multiplication comes before the division or the fraction
    // would be lost. With red going from 10 to 23 over 956 columns, column 477 gives 10 + 13 * 477
    // / 955 = 16. The max keeps a one-column image from dividing by zero.
    auto mix = [&](int shift) {
      int a = (left >> shift) & 0xFF, b = (right >> shift) & 0xFF;
      return static_cast<uint32_t>(a + (b - a) * x / std::max(1, w - 1)) << shift;
    };
    Fill(image, x, 0, x + 1, h, Opaque(mix(16) | mix(8) | mix(0)));
  }
  return image;
}

const ImageData* FindImage(UINT id) {
  // The map is not changed after it is filled, so the pointers handed out stay valid for the life
  // of the program.
  static std::map<UINT, ImageData> images;
  static std::once_flag once;
  // Draws the whole set on the first request for any image; threads arriving meanwhile wait until
  // it is complete. Later calls only read the map, so they need no lock.
  std::call_once(once, [] {
    const uint32_t folder = 0xF0C850;
    images[IDI_FOLDER] = Folder(folder, folder);
    images[IDI_FOLDER_UNUSED1] = Folder(folder, 0xA0A0A0);
    images[IDI_FOLDER_UNUSED2] = Folder(folder, 0x707070);
    images[IDI_FOLDER_CALENDAR] = Folder(folder, 0xD03030);
    images[IDI_FOLDER_CONTACTS] = Folder(folder, 0x3070D0);
    images[IDI_FOLDER_DELETED] = Folder(folder, 0x404040);
    images[IDI_FOLDER_DRAFTS] = Folder(folder, 0x30A0A0);
    images[IDI_FOLDER_INBOX] = Folder(folder, 0x2050F0);
    images[IDI_FOLDER_JOURNAL] = Folder(folder, 0x9040C0);
    images[IDI_FOLDER_JUNK] = Folder(folder, 0xF08020);
    images[IDI_FOLDER_NOTES] = Folder(folder, 0xF0F020);
    images[IDI_FOLDER_OUTBOX] = Folder(folder, 0x20A040);
    images[IDI_FOLDER_SENT] = Folder(folder, 0x40C040);
    images[IDI_FOLDER_TASKS] = Folder(folder, 0xC02080);
    images[IDI_FOLDER_SYNC] = Folder(folder, 0x808000);
    images[IDI_FOLDER_UNUSED15] = Folder(folder, 0x008080);
    images[IDR_MAINFRAME] = Folder(0x2090E0, 0xFFFFFF);
    images[IDI_FIND_FILES] = Folder(0x2090E0, 0xF0C850);
    images[IDI_FILE_OPEN] = Folder(0x2090E0, 0x20A040);
    images[IDI_EXPORT_ITEMS] = Folder(0x2090E0, 0xD03030);
    images[IDB_HEADER_CHECK] = HeaderCheckStrip();
    images[IDB_BANNER] = Banner(956, 102, 0x0A4A8A, 0x17C3FF);
    images[IDB_BANNER_RIGHT] = Banner(293, 102, 0x17C3FF, 0xFFFFFF);
    images[IDB_ABOUT] = Banner(594, 276, 0x0A4A8A, 0x17C3FF);
  });
  // Uses find because operator[] would insert an empty image for an unknown id and change a map
  // that other threads may be reading.
  auto it = images.find(id);
  return it == images.end() ? nullptr : &it->second;
}

// The result points to a literal. The ampersand marks the access key when the text is used in a
// menu.
const char16_t* FindString(UINT id) {
  if (id == IDS_ABOUTBOX) return u"&About Tarnwell Exchange Recovery...";
  return nullptr;
}

// The functions are matched to the provider's fields by position, so their order here must follow
// the struct. It has static storage because its address is handed to the window layer.
const tw_ui::ResourceProvider kProvider{&FindDialog, &FindMenu, &FindImage, &FindString};

}  // namespace

namespace tw_res {
void InstallResources() { tw_ui::SetResourceProvider(&kProvider); }
}  // namespace tw_res
