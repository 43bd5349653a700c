// Writes many mail items (20 KB body, one attachment each) into one PST,
// then the same bytes with plain file writes, and prints items per second,
// the ratio of the two and the peak memory; verifies the PST afterwards.
//   bench_pst_write DIR [ITEMS=100000] [--bytes=N]  (--bytes: stop once the
//   file passes N bytes instead of after ITEMS items, e.g. 2.5e9)
// Checks free disk space first and refuses to start without enough.
#include <sys/resource.h>
#include <sys/statvfs.h>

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

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

Message Item(uint64_t i, const Bytes& body, const Bytes& attachment) {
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
  Attachment a;
  a.props[tags::kAttachDataBinary] = attachment;
  a.props[tags::kAttachLongFilename] = ValueUtf8AsUtf16("attachment.bin");
  m.attachments.push_back(a);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_pst_write DIR [ITEMS] [--bytes=N]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  uint64_t items = 100000;
  double stop_bytes = 0;
  for (int i = 2; i < argc; ++i) {
    if (std::strncmp(argv[i], "--bytes=", 8) == 0) stop_bytes = std::atof(argv[i] + 8);
    else items = std::strtoull(argv[i], nullptr, 10);
  }
  Bytes body(20 * 1024);
  for (size_t i = 0; i < body.size(); i += 2) body[i] = uint8_t('a' + (i / 2) % 26);
  Bytes attachment(30 * 1024);
  for (size_t i = 0; i < attachment.size(); ++i) attachment[i] = uint8_t((i * 131) >> 3);
  const double per_item = double(body.size() + attachment.size() + 1024);
  const double need = stop_bytes > 0 ? stop_bytes * 2.2 : per_item * double(items) * 2.2;
  struct statvfs vfs {};
  std::filesystem::create_directories(dir);
  if (statvfs(dir.c_str(), &vfs) != 0 || double(vfs.f_bavail) * double(vfs.f_frsize) < need) {
    std::fprintf(stderr, "not enough free disk space in %s: need %.1f GB\n", dir.c_str(), need / 1e9);
    return 1;
  }
  const std::string path = (dir / "bench.pst").string();
  std::filesystem::remove(path);
  auto t0 = std::chrono::steady_clock::now();
  uint64_t written = 0;
  {
    auto s = PstStore::Create(path, u"Benchmark");
    Nid f = s->CreateFolder(s->IpmSubtree(), u"Inbox", u"IPF.Note");
    for (uint64_t i = 0; stop_bytes > 0 ? double(s->FileSize()) < stop_bytes : i < items; ++i) {
      s->AddMessage(f, Item(i, body, attachment));
      ++written;
      if (written % 10000 == 0)
        std::fprintf(stderr, "  %llu items, %.1f s, %.2f GB, peak %ld MB\n", (unsigned long long)written, Seconds(t0),
                     double(s->FileSize()) / 1e9, PeakRssKb() / 1024);
    }
  }
  const double pst_secs = Seconds(t0);
  const uint64_t pst_size = std::filesystem::file_size(path);
  const long peak_kb = PeakRssKb();

  // The same bytes with plain writes.
  const std::string plain = (dir / "plain.bin").string();
  t0 = std::chrono::steady_clock::now();
  {
    FILE* out = std::fopen(plain.c_str(), "wb");
    if (!out) return 1;
    for (uint64_t i = 0; i < written; ++i) {
      std::fwrite(body.data(), 1, body.size(), out);
      std::fwrite(attachment.data(), 1, attachment.size(), out);
    }
    std::fclose(out);
  }
  const double plain_secs = Seconds(t0);
  std::filesystem::remove(plain);

  t0 = std::chrono::steady_clock::now();
  pst_verify::Report r = pst_verify::VerifyFile(path);
  const double verify_secs = Seconds(t0);
  std::printf("items %llu, file %.2f GB, %.1f s, %.0f items/s, plain writes %.1f s (ratio %.2f), peak memory %ld MB\n",
              (unsigned long long)written, double(pst_size) / 1e9, pst_secs, double(written) / pst_secs, plain_secs,
              pst_secs / plain_secs, peak_kb / 1024);
  std::printf("verify %.1f s: %s", verify_secs, r.Text().c_str());
  return r.ok() ? 0 : 1;
}
