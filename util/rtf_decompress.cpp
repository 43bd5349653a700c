// Compressed RTF decoder.
//
// Blob layout (all little-endian):
//   offset  size  meaning
//   0       4     compressed size: bytes that follow this field (header rest + data)
//   4       4     raw size: bytes of RTF the data decodes to
//   8       4     type: "LZFu" compressed, "MELA" stored as is
//   12      4     CRC-32 (seed 0, no inversion) of the data bytes
//   16      ...   data
//
// Compressed data is a run of runs: one control byte, then up to eight
// tokens, read from its lowest bit up. A clear bit is a literal byte; a set
// bit is a two-byte big-endian reference: upper 12 bits a position in a
// 4,096-byte ring, lower 4 bits the length less 2. The ring starts with a
// fixed 207-byte dictionary and the write position at 207; every output byte
// also goes to the ring. A reference whose position equals the current write
// position ends the stream.
#include "util/rtf_decompress.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "util/crc32.h"

thread_local int g_RtfDecompressedLength = 0;

namespace {

constexpr char kInitialDictionary[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss "
    "\\fmodern \\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier"
    "{\\colortbl\\red0\\green0\\blue0\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
constexpr size_t kDictionarySize = sizeof(kInitialDictionary) - 1;
static_assert(kDictionarySize == 207, "the initial dictionary is 207 bytes");
constexpr size_t kRingSize = 4096;

uint32_t ReadLe32(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The data bytes of a blob whose header was read: [16, 4 + compressed size).
// False when the compressed size claims more than was given.
bool DataRange(size_t size, const RtfCompressedHeader& header, size_t* data_size) {
  const uint64_t blob_end = uint64_t(header.compressed_size) + 4;
  if (blob_end > size) return false;
  *data_size = blob_end > kRtfHeaderSize ? size_t(blob_end - kRtfHeaderSize) : 0;
  return true;
}

// Decodes data into out (capacity out_limit). Returns the bytes written;
// *ended is set when the end marker was reached.
size_t DecodeLzfu(const unsigned char* data, size_t data_size, unsigned char* out,
                  size_t out_limit, bool* ended) {
  unsigned char ring[kRingSize] = {};
  std::memcpy(ring, kInitialDictionary, kDictionarySize);
  size_t write_pos = kDictionarySize;
  size_t in = 0, written = 0;
  *ended = false;
  while (in < data_size) {
    const unsigned char control = data[in++];
    for (int bit = 0; bit < 8; ++bit) {
      if ((control & (1u << bit)) == 0) {
        if (in >= data_size) return written;
        if (written >= out_limit) return written;
        const unsigned char c = data[in++];
        out[written++] = c;
        ring[write_pos] = c;
        write_pos = (write_pos + 1) % kRingSize;
        continue;
      }
      if (data_size - in < 2) return written;
      const unsigned reference = (unsigned(data[in]) << 8) | data[in + 1];
      in += 2;
      size_t offset = reference >> 4;
      const size_t length = (reference & 0x0F) + 2;
      if (offset == write_pos) {
        *ended = true;
        return written;
      }
      for (size_t i = 0; i < length; ++i) {
        // A damaged reference must not run past the raw size the caller
        // allocated for.
        if (written >= out_limit) return written;
        const unsigned char c = ring[offset];
        offset = (offset + 1) % kRingSize;
        out[written++] = c;
        ring[write_pos] = c;
        write_pos = (write_pos + 1) % kRingSize;
      }
    }
  }
  return written;
}

}  // namespace

bool ReadRtfCompressedHeader(const unsigned char* data, size_t size, RtfCompressedHeader* header) {
  if (!data || size < kRtfHeaderSize || !header) return false;
  header->compressed_size = ReadLe32(data);
  header->raw_size = ReadLe32(data + 4);
  header->compression_type = ReadLe32(data + 8);
  header->crc = ReadLe32(data + 12);
  return true;
}

uint32_t RtfCompressedCrc(const unsigned char* data, size_t size) {
  RtfCompressedHeader header;
  if (!ReadRtfCompressedHeader(data, size, &header)) return 0;
  size_t data_size = 0;
  if (!DataRange(size, header, &data_size)) data_size = size - kRtfHeaderSize;
  return Crc32(data + kRtfHeaderSize, data_size);
}

unsigned char* DecompressRtf(const unsigned char* data, size_t size, size_t* length_out) {
  RtfCompressedHeader header;
  if (!ReadRtfCompressedHeader(data, size, &header)) return nullptr;
  size_t data_size = 0;
  if (!DataRange(size, header, &data_size)) return nullptr;
  const unsigned char* stream = data + kRtfHeaderSize;
  const bool stored = header.compression_type == kRtfTypeStored;

  // The raw size is untrusted: never allocate more than the data can give.
  // A token of two bytes gives at most 17 bytes, so eight references and
  // their control byte (17 bytes) give at most 136.
  const uint64_t most_possible = stored ? uint64_t(data_size) : uint64_t(data_size) * 8 + 17;
  const size_t out_limit = size_t(std::min<uint64_t>(header.raw_size, most_possible));
  auto* out = static_cast<unsigned char*>(std::malloc(out_limit + 100));
  if (!out) return nullptr;

  size_t written = 0;
  bool damaged = false;
  if (stored) {
    written = std::min(out_limit, data_size);
    if (written) std::memcpy(out, stream, written);
  } else {
    bool ended = false;
    written = DecodeLzfu(stream, data_size, out, out_limit, &ended);
    damaged = !ended && written < header.raw_size;
  }
  if (damaged) {
    out[written++] = '}';
    out[written++] = '}';
  }
  out[written++] = '\0';
  g_RtfDecompressedLength = int(written);
  if (length_out) *length_out = written;
  return out;
}
