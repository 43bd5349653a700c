// Appends log lines to two coloured logs shown side by side in a window on
// the display, the way an export dialog does: one line at a time on the
// user-interface thread in alternating colours, each followed by a turn of
// the event loop (so the widget's layout and drawing are paid for too).
// One log holds 1,000 lines at the start of each of its batches (it is
// emptied and filled again between them), the other 200,000 and growing;
// batches go to them in turn so that a change in the machine's load hits
// both alike.
// Prints the lines per second of each (the median batch) and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/ui/afxwin.h"
#include "platform/ui/richlogctrl.h"
#include "res/resource.h"
#include "res/resources.h"

namespace {

constexpr COLORREF kGreen = 0x64B482;
constexpr COLORREF kGrey = 0xC8C8C8;
constexpr int kBatches = 7;
int g_batch_lines = 400;  // the first argument changes it

CString Line(int number) {
  CString text;
  text.Format(u"Mail saving Items:-Message %d about the quarterly budget review\r\n", number);
  return text;
}

// Fills `log` up to `lines` lines in one piece (one sync of the widget).
void Fill(CRichLogCtrl& log, int lines) {
  CString text;
  for (int i = 0; i < lines; ++i) text += Line(i);
  log.AppendColored(text, kGrey);
  tw_ui::PumpEvents(0);
}

// Seconds taken to append one batch, each line followed by a turn of the loop.
double AppendBatch(CRichLogCtrl& log, int first) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < g_batch_lines; ++i) {
    log.AppendColored(Line(first + i), log.GetLineCount() % 2 == 1 ? kGreen : kGrey);
    tw_ui::PumpEvents(0);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc > 1 && std::atoi(argv[1]) > 0) g_batch_lines = std::atoi(argv[1]);
  tw_res::InstallResources();
  if (!tw_ui::StartGui(argc, argv)) {
    std::fprintf(stderr, "bench_log_append: no display (run it under xvfb-run)\n");
    return 1;
  }
  int status = 0;
  {
    CDialog window(IDD_ABOUTBOX);
    window.Create(IDD_ABOUTBOX);
    window.MoveWindow(CRect(0, 0, 900, 400));
    CRichLogCtrl small_log, large_log;
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_BORDER | ES_MULTILINE | ES_AUTOHSCROLL | ES_READONLY;
    small_log.CWnd::Create(u"RichEdit20W", u"", style, CRect(0, 0, 440, 360), &window, 1001);
    large_log.CWnd::Create(u"RichEdit20W", u"", style, CRect(450, 0, 890, 360), &window, 1002);
    window.ShowWindow(SW_SHOW);
    const auto fill_start = std::chrono::steady_clock::now();
    Fill(large_log, 200000);
    tw_ui::PumpEvents(500);  // the window is mapped and both logs laid out
    std::printf("filled 200,000 lines in %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - fill_start).count());

    std::vector<double> small_rates, large_rates;
    for (int batch = 0; batch < kBatches; ++batch) {
      small_log.Clear();
      Fill(small_log, 1000);
      small_rates.push_back(g_batch_lines / AppendBatch(small_log, batch * g_batch_lines));
      large_rates.push_back(g_batch_lines / AppendBatch(large_log, batch * g_batch_lines));
    }
    const double at_small = Median(small_rates);
    const double at_large = Median(large_rates);
    const double ratio = at_large / at_small;
    std::printf("log lines appended per second at   1,000 lines: %.0f\n", at_small);
    std::printf("log lines appended per second at 200,000 lines: %.0f\n", at_large);
    std::printf("ratio (200,000 / 1,000): %.2f (target: at least 0.80)\n", ratio);
    if (ratio < 0.8) status = 2;
    window.DestroyWindow();
  }
  tw_ui::StopGui();
  return status;
}
