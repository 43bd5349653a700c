// Compressed RTF ("LZFu") writer, the inverse of DecompressRtf (util/).
// Pure byte work: no files, no shared state.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The compressed-RTF blob of size bytes of RTF: the 16-byte header
// (compressed size, raw size, "LZFu", CRC-32 of the data) and the data.
// Matches are found in the 4 KiB dictionary that starts with the format's
// fixed preamble; a match may run across the write position. The result
// always decodes to exactly the input. Inputs above 2 GiB are not accepted
// (returns an empty vector).
std::vector<uint8_t> CompressRtf(const uint8_t* data, size_t size);
