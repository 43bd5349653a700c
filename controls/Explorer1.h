// The preview pane: the platform's web browser control. Pages are local HTML
// files shown by navigating to their path.
#pragma once
#include "platform/ui/window_models.h"

class CExplorer1 : public CWnd {
 public:
  // The Web Browser control's class id.
  static constexpr const char16_t* kClassId = u"{8856F961-340A-11D0-A96B-00C04FD705A2}";
  CExplorer1() = default;
  ~CExplorer1() override { DestroyView(); }
  BOOL Create(LPCTSTR class_name, LPCTSTR window_name, DWORD style, const RECT& rect, CWnd* parent, UINT id,
              void* context = nullptr) override;
  // Shows `url` (the path of a local HTML file, or a web address); the other
  // arguments are accepted as the control takes them and unused by callers.
  void Navigate(LPCTSTR url, void* flags = nullptr, void* target_frame = nullptr, void* post_data = nullptr,
                void* headers = nullptr);
  CString GetLocationURL() const { return GetBrowserLocation(); }
};
