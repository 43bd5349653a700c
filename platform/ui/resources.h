// Resources as data: dialog templates (ids, classes, rectangles in dialog
// units, styles, texts), menus, images and strings. The program's own
// resources live in res/, which installs a provider at start-up; this layer
// only knows the format.
#pragma once
#include <cstdint>
#include <vector>
#include "platform/ui/windef.h"

namespace tw_ui {

// One image: width x height pixels, 0xAARRGGBB, rows top to bottom. A strip
// of several images of one size is one ImageData.
struct ImageData {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;
};

struct DlgItemTemplate {
  UINT id = 0;                     // 0xFFFF for "no id" (IDC_STATIC)
  const char16_t* cls = u"";       // "Button", "Static", "Edit", "SysTreeView32", ...
  const char16_t* text = u"";
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  DWORD style = 0;
  DWORD exStyle = 0;
  UINT imageId = 0;                // SS_BITMAP statics: the bitmap resource
};

struct DlgTemplate {
  UINT id = 0;
  const char16_t* caption = u"";
  int cx = 0, cy = 0;              // dialog units
  DWORD style = 0;
  DWORD exStyle = 0;
  const char16_t* font = u"MS Shell Dlg";
  int pointSize = 8;
  UINT menuId = 0;
  std::vector<DlgItemTemplate> items;
};

constexpr UINT MF_STRING = 0x0u;
constexpr UINT MF_GRAYED = 0x1u;
constexpr UINT MF_DISABLED = 0x2u;
constexpr UINT MF_CHECKED = 0x8u;
constexpr UINT MF_POPUP = 0x10u;
constexpr UINT MF_SEPARATOR = 0x800u;

struct MenuTemplateItem {
  UINT id = 0;
  const char16_t* text = u"";
  UINT flags = 0;
  std::vector<MenuTemplateItem> popup;
};
struct MenuTemplate {
  UINT id = 0;
  std::vector<MenuTemplateItem> items;
};

struct ResourceProvider {
  const DlgTemplate* (*dialog)(UINT id) = nullptr;
  const MenuTemplate* (*menu)(UINT id) = nullptr;
  const ImageData* (*image)(UINT id) = nullptr;    // bitmaps and icons
  const char16_t* (*string)(UINT id) = nullptr;
};

// The provider is set once, before any window is made; it is never freed.
void SetResourceProvider(const ResourceProvider* provider);
const DlgTemplate* FindDialogTemplate(UINT id);
const MenuTemplate* FindMenuTemplate(UINT id);
const ImageData* FindImage(UINT id);
const char16_t* FindStringResource(UINT id);

// Fixed Windows-like dialog-unit scales ("MS Shell Dlg" 8 at 96 dots per
// inch: 4 horizontal units = 6 pixels, 8 vertical units = 13 pixels), so a
// template's layout is the same on every machine.
constexpr int kDluBaseX = 6;
constexpr int kDluBaseY = 13;
inline int DluToPixelsX(int dlu) { return (dlu * kDluBaseX * 2 + (dlu >= 0 ? 4 : -4)) / 8; }
inline int DluToPixelsY(int dlu) { return (dlu * kDluBaseY * 2 + (dlu >= 0 ? 8 : -8)) / 16; }

}  // namespace tw_ui
