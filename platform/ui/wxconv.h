// Conversions at the wx edge (user-interface code of this layer only).
#pragma once
#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/string.h>
#include "platform/base/CString.h"
#include "platform/ui/resources.h"
#include "platform/ui/windef.h"

namespace tw_ui {
inline wxString ToWx(const CString& text) { return wxString::FromUTF8(text.ToUtf8()); }
inline wxString ToWx(LPCTSTR text) { return text ? ToWx(CString(text)) : wxString(); }
inline CString FromWx(const wxString& text) { return CString::FromUtf8(text.utf8_string()); }
inline wxColour ToWxColour(COLORREF c) { return wxColour(GetRValue(c), GetGValue(c), GetBValue(c)); }
wxBitmap ToWxBitmap(const ImageData& image);
}  // namespace tw_ui
