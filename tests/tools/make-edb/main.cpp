// make-edb: writes a named sample database made by the test-database writer.
//
//   make-edb --list                  the sample names, one per line, with what each holds
//   make-edb NAME OUT                writes sample NAME to the file OUT
//   make-edb NAME OUT --signature N  a store sample whose header carries the
//                                    database signature N (two databases of
//                                    one description told apart by their headers)
//   make-edb bench-large OUT [N]     the benchmark database with N records (default 200,000)
//   make-edb store-2010-large OUT [N]  a large 2010 store with N messages (default 200,000)
//   make-edb store-2007-large OUT [N]  the same in the 2007 layout
//
// The store samples (store-...) are described in tests/edbwriter/store_samples.h.
// After writing, the peak resident memory of the run is printed, which is
// what the streamed large databases are measured by.
//
// Exit status: 0 written, 1 the writer failed, 2 bad arguments.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "edbwriter/edb_samples.h"
#include "edbwriter/store_layouts.h"

namespace {

bool TakesCount(const std::string& name) {
  return name == "bench-large" || name == "store-2010-large" || name == "store-2007-large";
}

long PeakRssKiB() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--list") {
    for (const auto& s : tw_edbw::ListSamples()) std::printf("%s\t%s\n", s.name.c_str(), s.description.c_str());
    for (const auto& s : tw_store_samples::StoreSampleList())
      std::printf("%s\t%s\n", s.name.c_str(), s.description.c_str());
    return 0;
  }
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: make-edb --list | make-edb NAME OUT [--signature N] | make-edb bench-large|store-2010-large|store-2007-large OUT [COUNT]\n");
    return 2;
  }
  const std::string name = argv[1];
  const std::string out = argv[2];
  try {
    tw_edbw::Layout layout;
    if (argc == 5) {
      char* end = nullptr;
      const unsigned long signature = std::strtoul(argv[4], &end, 0);
      if (std::string(argv[3]) != "--signature" || !end || *end || !*argv[4] || signature > 0xFFFFFFFFul ||
          !tw_store_samples::IsStoreSample(name) || TakesCount(name)) {
        std::fprintf(stderr, "make-edb: --signature N takes a number up to 0xFFFFFFFF and a store sample\n");
        return 2;
      }
      tw_edbw::Database db = tw_store_samples::StoreDatabase(name);
      db.options.database_signature = static_cast<uint32_t>(signature);
      layout = tw_edbw::WriteDatabase(db, out);
    } else if (argc == 4) {
      if (!TakesCount(name)) {
        std::fprintf(stderr, "make-edb: only bench-large, store-2010-large and store-2007-large take a count\n");
        return 2;
      }
      char* end = nullptr;
      const unsigned long count = std::strtoul(argv[3], &end, 10);
      if (!end || *end || count == 0 || count > 100000000ul) {
        std::fprintf(stderr, "make-edb: bad count %s\n", argv[3]);
        return 2;
      }
      const auto n = static_cast<uint32_t>(count);
      if (name == "bench-large") layout = tw_edbw::WriteBenchLarge(out, n);
      else if (name == "store-2010-large") layout = tw_store_samples::WriteLargeStore(tw_store_samples::StoreLayout::k2010, out, n);
      else layout = tw_store_samples::WriteLargeStore(tw_store_samples::StoreLayout::k2007, out, n);
    } else if (tw_store_samples::IsStoreSample(name)) {
      layout = tw_store_samples::WriteStoreSample(name, out);
    } else {
      layout = tw_edbw::WriteSample(name, out);
    }
    std::printf("%s: %llu bytes, %u pages of %u bytes, peak RSS %ld KiB\n", out.c_str(),
                static_cast<unsigned long long>(layout.file_size), layout.last_page_number, layout.page_size,
                PeakRssKiB());
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "make-edb: %s (make-edb --list names the samples)\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-edb: %s\n", e.what());
    return 1;
  }
  return 0;
}
