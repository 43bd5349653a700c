// Keeps the controls of a resizable dialog in place when it changes size:
// each registered control follows the edges its anchor flags name; one that
// follows neither of two opposite edges moves by half the change (and stays
// centred). All moves of one resize happen in one deferred batch.
#pragma once
#include <memory>
#include "platform/ui/window_models.h"

// Anchor flags.
constexpr int ANF_TOP = 0x10;
constexpr int ANF_BOTTOM = 0x20;
constexpr int ANF_LEFT = 0x40;
constexpr int ANF_RIGHT = 0x80;
constexpr int ANF_AUTOMATIC = 0x100;
constexpr int ANF_DOCK_FILL = 0x0F;
constexpr int ANF_DOCK_TOP = 0x01;
constexpr int ANF_DOCK_BOTTOM = 0x02;
constexpr int ANF_DOCK_LEFT = 0x04;
constexpr int ANF_DOCK_RIGHT = 0x08;
constexpr int ANF_DOCK_LEFT_EX = 0x800;
constexpr int ANF_DOCK_RIGHT_EX = 0x1000;
constexpr int ANF_DOCK_TOP_EX = 0x200;
constexpr int ANF_DOCK_BOTTOM_EX = 0x400;
// Init options.
constexpr int ANIF_CALCSIZE = 0x1;
constexpr int ANIF_SIZEGRIP = 0x2;

class CLayoutAnchors {
 public:
  static constexpr int kMaxEntries = 256;
  struct Entry {
    int id = 0;
    int flags = 0;
    double top = 0, left = 0, right = 0, bottom = 0;  // parent client coordinates
    CWnd* window = nullptr;
  };

  CLayoutAnchors();
  ~CLayoutAnchors();

  // Appends an entry while fewer than 256 exist; false when the table is full.
  bool Add(int id, int flags);
  void Init(CWnd* parent, int options);
  // Repositions everything for the parent's new window rectangle (screen
  // coordinates; null takes the parent's current one).
  void Resize(const RECT* new_window_rect = nullptr);
  static int EnumChildProc(CWnd* window, CLayoutAnchors* anchors);
  static int ScreenRectToClient(CWnd* window, RECT* rect);
  void TrackParentRect(const RECT& new_rect);

  int EntryCount() const { return m_count; }
  const Entry& GetEntry(int index) const { return m_entries[static_cast<size_t>(index)]; }
  CWnd* SizeGrip() const { return m_sizeGrip.get(); }
  int ChangedEdges() const { return m_changedEdges; }

  // Set before Init to register every child of the parent.
  int m_enumerateChildren = 0;
  int m_defaultFlags = 0;

 private:
  CRect m_lastWindowRect;
  int m_initialised = 0;
  CRect m_newWindowRect;
  CRect m_clientRect;
  int m_changedEdges = 0;
  int m_dx = 0, m_dy = 0;
  CWnd* m_parent = nullptr;
  int m_count = 0;
  Entry m_entries[kMaxEntries];
  std::unique_ptr<CWnd> m_sizeGrip;
};
