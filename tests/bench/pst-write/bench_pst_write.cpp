// Writes many mail items into one folder of a PST and prints, at three
// points of the same run (a 40th, a quarter and all of the items), the items
// per second over the window that ends there and the peak memory so far, so
// that a cost growing with the folder shows; then writes the same bytes with
// plain file writes for comparison and verifies the PST. CPU time is
// printed as user and system apart: the 50 KB mode's file outgrows the page
// cache, so the kernel's share (page cache, writeback) differs between the
// first and the last window for reasons outside the engine.
//   bench_pst_write DIR [ITEMS=200000] [--small] [--bytes=N] [--no-verify]
//     --small      1 KB body, no attachment (the memory run: 1,000,000 items)
//     default      20 KB body + 30 KB attachment per item
//     --bytes=N    stop once the file passes N bytes instead of after ITEMS
// Checks free disk space first from an estimate, and again from the real
// size per item once the first window is written; stops when short.
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/outlook/pst/pst_store.h"
#include "tests/tools/pst-verify/pst_verify.h"

using namespace pst;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

struct Cpu {
  double user = 0, system = 0;
};

Cpu CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return Cpu{double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6,
             double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) / 1e6};
}

double FreeBytes(const std::filesystem::path& dir) {
  struct statvfs vfs {};
  if (statvfs(dir.c_str(), &vfs) != 0) return 0;
  return double(vfs.f_bavail) * double(vfs.f_frsize);
}

Message Item(uint64_t i, const Bytes& body, const Bytes* attachment) {
  Message m;
  std::string subject = "Benchmark item " + std::to_string(i);
  m.props[tags::kSubject] = ValueUtf8AsUtf16(subject);
  m.props[tags::kBody] = body;
  m.props[tags::kSentRepresentingName] = ValueUtf8AsUtf16("Sender Name");
  m.props[tags::kDisplayTo] = ValueUtf8AsUtf16("Receiver Name");
  m.props[tags::kMessageDeliveryTime] = ValueU64(133000000000000000ull + i);
  PropMap to;
  to[tags::kDisplayName] = ValueUtf8AsUtf16("Receiver Name");
  to[tags::kEmailAddress] = ValueUtf8AsUtf16("receiver@example.com");
  to[tags::kAddressType] = ValueUtf8AsUtf16("SMTP");
  m.recipients.push_back(to);
  if (attachment) {
    Attachment a;
    a.props[tags::kAttachDataBinary] = *attachment;
    a.props[tags::kAttachLongFilename] = ValueUtf8AsUtf16("attachment.bin");
    m.attachments.push_back(a);
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_pst_write DIR [ITEMS] [--small] [--bytes=N] [--no-verify]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  uint64_t items = 200000;
  double stop_bytes = 0;
  bool small = false, verify = true;
  for (int i = 2; i < argc; ++i) {
    if (std::strncmp(argv[i], "--bytes=", 8) == 0) stop_bytes = std::atof(argv[i] + 8);
    else if (std::strcmp(argv[i], "--small") == 0) small = true;
    else if (std::strcmp(argv[i], "--no-verify") == 0) verify = false;
    else items = std::strtoull(argv[i], nullptr, 10);
  }
  Bytes body(small ? 1024 : 20 * 1024);
  for (size_t i = 0; i < body.size(); i += 2) body[i] = uint8_t('a' + (i / 2) % 26);
  Bytes attachment(30 * 1024);
  for (size_t i = 0; i < attachment.size(); ++i) attachment[i] = uint8_t((i * 131) >> 3);
  const Bytes* att = small ? nullptr : &attachment;
  const double payload = double(body.size() + (att ? att->size() : 0));
  // Before anything is written: the payload plus a guess for the structure,
  // for the PST and the plain copy.
  const double guessed_per_item = payload * 1.1 + 2048;
  const double total_guess = stop_bytes > 0 ? stop_bytes : guessed_per_item * double(items);
  std::filesystem::create_directories(dir);
  if (FreeBytes(dir) < total_guess + payload * double(items) * (stop_bytes > 0 ? 0 : 1)) {
    std::fprintf(stderr, "not enough free disk space in %s: need about %.1f GB\n", dir.c_str(),
                 (total_guess + payload * double(items)) / 1e9);
    return 1;
  }
  const uint64_t window = std::max<uint64_t>(items / 40, 100);
  const uint64_t marks[3] = {window, std::max<uint64_t>(items / 4, window), items};
  const std::string path = (dir / "bench.pst").string();
  std::filesystem::remove(path);
  // The previous run's file may still be going to disk: its writeback would
  // be charged to the first window.
  ::sync();
  auto t0 = Clock::now();
  uint64_t written = 0;
  struct Point {
    uint64_t items;
    double rate, user_us, system_us, file_gb;
    long peak_mb;
  } points[3] = {};
  size_t next_mark = 0;
  {
    auto s = PstStore::Create(path, u"Benchmark");
    Nid f = s->CreateFolder(s->IpmSubtree(), u"Inbox", u"IPF.Note");
    auto w0 = Clock::now();
    Cpu c0 = CpuSeconds();
    for (uint64_t i = 0; stop_bytes > 0 ? double(s->FileSize()) < stop_bytes : i < items; ++i) {
      if (next_mark < 3 && written == marks[next_mark] - window) {
        w0 = Clock::now();
        c0 = CpuSeconds();
      }
      s->AddMessage(f, Item(i, body, att));
      ++written;
      if (next_mark < 3 && written == marks[next_mark]) {
        const double secs = Seconds(w0);
        const Cpu c1 = CpuSeconds();
        points[next_mark] = Point{written, double(window) / secs, (c1.user - c0.user) / double(window) * 1e6,
                                  (c1.system - c0.system) / double(window) * 1e6, double(s->FileSize()) / 1e9,
                                  PeakRssKb() / 1024};
        std::fprintf(stderr, "  at %llu items: %.0f items/s (%.0f us user + %.0f us system CPU each), file %.2f GB, peak %ld MB\n",
                     (unsigned long long)written, points[next_mark].rate, points[next_mark].user_us,
                     points[next_mark].system_us, points[next_mark].file_gb, points[next_mark].peak_mb);
        if (next_mark == 0 && stop_bytes == 0) {
          // The real size per item decides whether the rest fits.
          const double per_item = double(s->FileSize()) / double(written);
          const double need = per_item * double(items - written) * 1.05 + payload * double(items);
          if (FreeBytes(dir) < need) {
            std::fprintf(stderr, "not enough free disk space in %s: need %.1f GB more at %.0f bytes an item\n",
                         dir.c_str(), need / 1e9, per_item);
            s.reset();
            std::filesystem::remove(path);
            return 1;
          }
        }
        ++next_mark;
      }
    }
  }
  const double pst_secs = Seconds(t0);
  const uint64_t pst_size = std::filesystem::file_size(path);
  const long peak_kb = PeakRssKb();

  // The same payload with plain writes.
  const std::string plain = (dir / "plain.bin").string();
  t0 = Clock::now();
  {
    FILE* out = std::fopen(plain.c_str(), "wb");
    if (!out) return 1;
    for (uint64_t i = 0; i < written; ++i) {
      std::fwrite(body.data(), 1, body.size(), out);
      if (att) std::fwrite(att->data(), 1, att->size(), out);
    }
    std::fclose(out);
  }
  const double plain_secs = Seconds(t0);
  std::filesystem::remove(plain);

  std::printf("%s items, %llu written, file %.2f GB (%.0f bytes an item), %.1f s, %.0f items/s overall, plain writes %.1f s (ratio %.2f), peak memory %ld MB\n",
              small ? "small" : "50 KB", (unsigned long long)written, double(pst_size) / 1e9,
              double(pst_size) / double(written ? written : 1), pst_secs, double(written) / pst_secs, plain_secs,
              pst_secs / plain_secs, peak_kb / 1024);
  for (const Point& p : points)
    if (p.items)
      std::printf("  window ending at %llu items: %.0f items/s, %.0f us user + %.0f us system CPU an item, peak memory %ld MB\n",
                  (unsigned long long)p.items, p.rate, p.user_us, p.system_us, p.peak_mb);
  if (points[0].items && points[2].items)
    std::printf("  last window / first window: %.2f (items/s), %.2f (user CPU an item), %.2f (system CPU an item)\n",
                points[2].rate / points[0].rate, points[2].user_us / points[0].user_us,
                points[2].system_us / points[0].system_us);
  if (!verify) return 0;
  t0 = Clock::now();
  pst_verify::Report r = pst_verify::VerifyFile(path);
  std::printf("verify %.1f s, peak memory %ld MB: %s", Seconds(t0), PeakRssKb() / 1024, r.Text().c_str());
  return r.ok() ? 0 : 1;
}
