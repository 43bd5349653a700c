// Times the header's check-all over a full list: one click checks every row
// (each change re-evaluates the header image), the next unchecks them.
#include <benchmark/benchmark.h>

#include "controls/CheckListCtrl.h"
#include "res/resources.h"
#include "store/item_list_row.h"

namespace {

void BM_CheckAllRows(benchmark::State& state) {
  tw_res::InstallResources();
  CWnd parent;
  parent.Create(u"#32770", u"", WS_POPUP, CRect(0, 0, 800, 600), nullptr, 0);
  CCheckListCtrl list;
  list.Create(WS_CHILD | LVS_REPORT, CRect(0, 0, 700, 500), &parent, 1001);
  for (int c = 0; c < kItemListColumnCount; ++c) list.InsertColumn(c, u"", LVCFMT_LEFT, 50);
  list.SetExtendedStyle(LVS_EX_CHECKBOXES);
  list.Init();
  const int rows = static_cast<int>(state.range(0));
  for (int i = 0; i < rows; ++i) {
    list.InsertItem(i, u"key");
    list.SetItemText(i, kItemColumnSubject, u"A subject of some length");
  }
  for (auto _ : state) {
    list.GetHeaderCtrl()->ClickItem(0);
    list.CheckHeader().WaitForCheckAll();
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
// Real time: the check-all runs on the list's worker while this thread
// waits, so this thread's CPU time would leave the work out.
BENCHMARK(BM_CheckAllRows)->Arg(50000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
