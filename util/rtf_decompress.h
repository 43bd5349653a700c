// Compressed RTF (the "LZFu" body format of message stores) back to RTF.
// Pure byte work: no files, no windows, no shared state apart from the
// per-thread length slot below.
#pragma once
#include <cstddef>
#include <cstdint>

// Byte count of the buffer that the last DecompressRtf call on this thread
// returned: the decoded bytes plus the terminating NUL (plus the two closing
// braces when they were added to a stream that ended early). The callers
// write this many bytes to their files. Per thread, so the preview and
// export threads never see each other's value.
extern thread_local int g_RtfDecompressedLength;

// The four little-endian fields at the start of every blob.
struct RtfCompressedHeader {
  uint32_t compressed_size;  // bytes after this field
  uint32_t raw_size;         // bytes of RTF the stream decodes to
  uint32_t compression_type; // kRtfTypeCompressed or kRtfTypeStored
  uint32_t crc;              // CRC-32 (seed 0) of the bytes after the header
};
constexpr uint32_t kRtfTypeCompressed = 0x75465A4Cu;  // "LZFu"
constexpr uint32_t kRtfTypeStored = 0x414C454Du;      // "MELA"
constexpr size_t kRtfHeaderSize = 16;

// Reads the header of a blob; false when fewer than 16 bytes are given.
bool ReadRtfCompressedHeader(const unsigned char* data, size_t size, RtfCompressedHeader* header);

// Decodes one compressed-RTF blob of size bytes.
// Result: a malloc'd buffer (release with free) holding the RTF text and a
// NUL byte; g_RtfDecompressedLength (and *length_out when given) is the
// number of bytes to write, NUL included. A "MELA" blob is copied as stored.
// A compressed stream is decoded up to its end marker; when the data runs out
// before the marker (a damaged stream) "}}" is appended before the NUL so the
// document still closes. Decoding never writes more than the header's raw
// size, and never more than the data could possibly expand to.
// Null (and the length slot unchanged) when data is null, the blob is shorter
// than its header, the header's compressed size runs past the given size, or
// memory is short. The CRC is not checked: a damaged body still gives what
// it decodes to; compare RtfCompressedCrc with the header to detect damage.
unsigned char* DecompressRtf(const unsigned char* data, size_t size, size_t* length_out = nullptr);

// CRC-32 of the blob's data (the bytes after the header, as far as the
// compressed size reaches); 0 for a blob shorter than its header.
uint32_t RtfCompressedCrc(const unsigned char* data, size_t size);
