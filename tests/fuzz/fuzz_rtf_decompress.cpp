// Fuzz target: compressed RTF ("LZFu" and stored "MELA" blobs) through
// DecompressRtf. Checks the length contract (the buffer holds exactly the
// bytes the caller is told to write, the last a NUL) and, for an input
// that starts as RTF does, that compressing and decompressing gives it back.
// Seeds: fuzz-seeds (blobs made by CompressRtf, and the shared compressed
// bodies of real messages).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/outlook/rtf_compress.h"
#include "util/rtf_decompress.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_rtf_decompress: %s\n", what);
  std::abort();
}

// Reads every byte of the result, so ASan sees a length that overstates
// the buffer.
void CheckResult(const unsigned char* out, size_t length) {
  if (length == 0 || out[length - 1] != 0) Fail("result does not end with its NUL");
  if (g_RtfDecompressedLength != int(length)) Fail("length slot disagrees with length_out");
  unsigned sum = 0;
  for (size_t i = 0; i < length; ++i) sum += out[i];
  volatile unsigned keep = sum;
  (void)keep;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t length = 0;
  if (unsigned char* out = DecompressRtf(data, size, &length)) {
    CheckResult(out, length);
    std::free(out);
  }
  RtfCompressedHeader header{};
  ReadRtfCompressedHeader(data, size, &header);
  (void)RtfCompressedCrc(data, size);

  // The round trip: any bytes compress to a blob that decodes to them. Only
  // for inputs that start as RTF does, and small ones: each CompressRtf call
  // clears a 512 KiB match table, which would otherwise set the pace of
  // every run.
  if (size > 0 && size <= 4096 && data[0] == '{') {
    const std::vector<uint8_t> blob = CompressRtf(data, size);
    size_t round_length = 0;
    unsigned char* back = DecompressRtf(blob.data(), blob.size(), &round_length);
    if (!back) Fail("a blob made by CompressRtf does not decode");
    if (round_length != size + 1 || (size && std::memcmp(back, data, size) != 0)) Fail("round trip changed the bytes");
    RtfCompressedHeader made{};
    if (!ReadRtfCompressedHeader(blob.data(), blob.size(), &made) || made.raw_size != size ||
        made.crc != RtfCompressedCrc(blob.data(), blob.size()))
      Fail("CompressRtf wrote a wrong header");
    std::free(back);
  }
  return 0;
}
