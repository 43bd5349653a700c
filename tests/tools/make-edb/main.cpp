// make-edb: writes a named sample database made by the test-database writer.
//
//   make-edb --list                  the sample names, one per line, with what each holds
//   make-edb NAME OUT                writes sample NAME to the file OUT
//   make-edb bench-large OUT [N]     the benchmark database with N records (default 200,000)
//
// Exit status: 0 written, 1 the writer failed, 2 bad arguments.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "edbwriter/edb_samples.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--list") {
    for (const auto& s : tw_edbw::ListSamples()) std::printf("%s\t%s\n", s.name.c_str(), s.description.c_str());
    return 0;
  }
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: make-edb --list | make-edb NAME OUT | make-edb bench-large OUT [RECORDS]\n");
    return 2;
  }
  const std::string name = argv[1];
  const std::string out = argv[2];
  try {
    tw_edbw::Layout layout;
    if (argc == 4) {
      if (name != "bench-large") {
        std::fprintf(stderr, "make-edb: only bench-large takes a record count\n");
        return 2;
      }
      char* end = nullptr;
      const unsigned long records = std::strtoul(argv[3], &end, 10);
      if (!end || *end || records == 0 || records > 100000000ul) {
        std::fprintf(stderr, "make-edb: bad record count %s\n", argv[3]);
        return 2;
      }
      layout = tw_edbw::WriteBenchLarge(out, static_cast<uint32_t>(records));
    } else {
      layout = tw_edbw::WriteSample(name, out);
    }
    std::printf("%s: %llu bytes, %u pages of %u bytes\n", out.c_str(), static_cast<unsigned long long>(layout.file_size),
                layout.last_page_number, layout.page_size);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "make-edb: %s (make-edb --list names the samples)\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-edb: %s\n", e.what());
    return 1;
  }
  return 0;
}
