// CRichLogCtrl: a rich edit control used as a log (RichEdit20W, read-only
// for the user). Text is only ever appended, each piece in a colour of its
// own, as a program appends at the end with a selection colour and
// ReplaceSel. The model keeps every piece with its colour; the widget shows
// them coloured and scrolled to the end.
#pragma once
#include <vector>

#include "platform/ui/ctrls.h"

class CRichLogCtrl : public CRichEditCtrl {
 public:
  struct Run {
    CString text;
    COLORREF colour = 0;
  };

  CRichLogCtrl() = default;
  ~CRichLogCtrl() override { DestroyView(); }

  // Appends `text` in `colour` at the end (not undoable).
  void AppendColored(const CString& text, COLORREF colour);
  // The control's own line count: line breaks (CR LF, CR or LF) + 1, so an
  // empty control has one line.
  int GetLineCount() const;
  // The pieces appended, in order, from the `first`th on (tests, reports).
  std::vector<Run> GetRuns(size_t first = 0) const;
  size_t GetRunCount() const;
  // Empties the log.
  void Clear();

 protected:
  wxWindow* CreateViewWindow(wxWindow* parent_view) override;
  void ApplyViewSync(unsigned bits) override;

 private:
  std::vector<Run> m_runs;
  int m_lineBreaks = 0;
  bool m_lastWasCr = false;  // a CR at the end of the text: an LF that follows joins its break
  size_t m_shownRuns = 0;    // user-interface thread only: pieces already in the widget
  bool m_viewReset = false;  // Clear() since the last sync
};
