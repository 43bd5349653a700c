// The whole-file check of a PST of many items, as a Save Mailbox run
// started again pays it before it trusts a PST an earlier run left: time
// per check, items checked a second and the peak resident memory.
//
// The PST is made once by our writer, before the timing: 200,000 mails
// (TW_BENCH_PST_ITEMS to change it) in 20 folders, each with a 1 KB body
// and two recipients, every fourth with a 4 KB attachment, in
// $TW_BENCH_DIR (default: the system's temporary folder) as
// "bench-pst-verify-<items>.pst", kept for the next run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/outlook/pst/pst_store.h"
#include "platform/outlook/pst/pst_verify.h"

namespace {

namespace fs = std::filesystem;
using namespace pst;

constexpr int kFolders = 20;

uint64_t ItemCount() {
  const char* text = std::getenv("TW_BENCH_PST_ITEMS");
  return text && *text ? std::strtoull(text, nullptr, 10) : 200000;
}

Message Mail(uint64_t i, const Bytes& body, const Bytes& attachment) {
  Message m;
  m.props[tags::kSubject] = ValueUtf8AsUtf16("Benchmark item " + std::to_string(i));
  m.props[tags::kMessageClass] = ValueUtf8AsUtf16("IPM.Note");
  m.props[tags::kBody] = body;
  m.props[tags::kSentRepresentingName] = ValueUtf8AsUtf16("Sender Name");
  m.props[tags::kDisplayTo] = ValueUtf8AsUtf16("Receiver Name");
  m.props[tags::kMessageDeliveryTime] = ValueU64(133000000000000000ull + i);
  for (const char* name : {"Receiver Name", "Copy Name"}) {
    PropMap to;
    to[tags::kDisplayName] = ValueUtf8AsUtf16(name);
    to[tags::kEmailAddress] = ValueUtf8AsUtf16("receiver@example.com");
    to[tags::kAddressType] = ValueUtf8AsUtf16("SMTP");
    to[tags::kRecipientType] = ValueU32(1);
    m.recipients.push_back(to);
  }
  if (i % 4 == 0) {
    Attachment a;
    a.props[tags::kAttachDataBinary] = attachment;
    a.props[tags::kAttachLongFilename] = ValueUtf8AsUtf16("attachment.bin");
    m.attachments.push_back(a);
  }
  return m;
}

// The benchmark's PST, made on first use (not timed) and kept.
const std::string& BenchmarkPst(uint64_t items) {
  static std::string path;
  if (!path.empty()) return path;
  const char* dir = std::getenv("TW_BENCH_DIR");
  path = ((dir && *dir ? fs::path(dir) : fs::temp_directory_path()) /
          ("bench-pst-verify-" + std::to_string(items) + ".pst")).string();
  if (fs::exists(path)) return path;
  std::fprintf(stderr, "making %s (%llu items)...\n", path.c_str(), static_cast<unsigned long long>(items));
  const std::string work = path + ".making";
  fs::remove(work);
  {
    auto store = PstStore::Create(work, u"Benchmark");
    Nid folders[kFolders];
    for (int f = 0; f < kFolders; ++f)
      folders[f] = store->CreateFolder(store->IpmSubtree(), u"Folder " + Utf16Of(ValueUtf8AsUtf16(std::to_string(f))),
                                       u"IPF.Note");
    const Bytes body = ValueUtf8AsUtf16(std::string(512, 'b'));
    const Bytes attachment(4096, 0x5A);
    for (uint64_t i = 0; i < items; ++i) store->AddMessage(folders[i % kFolders], Mail(i, body, attachment));
  }
  fs::rename(work, path);
  return path;
}

long PeakRssMib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

void BM_VerifyWholePst(benchmark::State& state) {
  const uint64_t items = ItemCount();
  const std::string& path = BenchmarkPst(items);
  const long rss_before = PeakRssMib();
  for (auto _ : state) {
    const pst_verify::Report report = pst_verify::VerifyFile(path);
    if (!report.ok() || report.messages != items) {
      state.SkipWithError(("the benchmark's PST does not pass: " + report.Text()).c_str());
      return;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations() * items));
  state.counters["file_MB"] = double(fs::file_size(path)) / 1e6;
  state.counters["peak_RSS_MiB"] = double(PeakRssMib());
  state.counters["RSS_before_MiB"] = double(rss_before);
}
BENCHMARK(BM_VerifyWholePst)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace
