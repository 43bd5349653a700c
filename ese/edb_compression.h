// Column compression of the ESE reader: the uncompressed size of a
// compressed record value, its decompression (7-bit packed characters and
// the plain LZ77 stream of LZXPRESS), and decompressed text as UTF-16.
//
// Every function here works on caller-owned buffers only, keeps no state and
// may be called from any thread. Results follow the reader's convention:
// 1 success, -1 failure; the error slot is accepted and never filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ese/edb_error.h"

// First byte of compressed data that marks an LZXPRESS stream; any other
// value marks 7-bit packed characters.
constexpr uint8_t EDB_COMPRESSION_HEADER_LZXPRESS = 0x18;

// The uncompressed size in bytes of `compressed_data` (header byte first).
// Fails for a size of 0, and for LZXPRESS data shorter than 3 bytes.
int edb_compression_decompress_get_size(const uint8_t* compressed_data, size_t compressed_data_size,
                                        size_t* uncompressed_data_size, edb_error_t** error);

// Decompresses into `uncompressed_data`, which the caller sized with
// edb_compression_decompress_get_size. Bytes a short stream leaves unwritten
// are zero. Fails on a damaged stream without writing past the buffer.
int edb_compression_decompress(const uint8_t* compressed_data, size_t compressed_data_size,
                               uint8_t* uncompressed_data, size_t uncompressed_data_size,
                               edb_error_t** error);

// 7-bit packed characters: refuse a header of 0x18; the decompressor
// refuses a buffer smaller than the uncompressed size.
int edb_compression_7bit_decompress_get_size(const uint8_t* compressed_data, size_t compressed_data_size,
                                             size_t* uncompressed_data_size, edb_error_t** error);
int edb_compression_7bit_decompress(const uint8_t* compressed_data, size_t compressed_data_size,
                                    uint8_t* uncompressed_data, size_t uncompressed_data_size,
                                    edb_error_t** error);

// LZXPRESS (plain LZ77): refuse a header other than 0x18 and data shorter
// than 3 bytes (header and the 16-bit declared size).
int edb_compression_lzxpress_decompress_get_size(const uint8_t* compressed_data, size_t compressed_data_size,
                                                 size_t* uncompressed_data_size, edb_error_t** error);
int edb_compression_lzxpress_decompress(const uint8_t* compressed_data, size_t compressed_data_size,
                                        uint8_t* uncompressed_data, size_t uncompressed_data_size,
                                        edb_error_t** error);

// Whether `compressed_data` decompresses whole (its header, its size and
// its stream), whatever its bytes then mean: tells a damaged value from text
// that is merely in no code page we know.
bool edb_compression_decompresses(const uint8_t* compressed_data, size_t compressed_data_size);

// Compressed text as UTF-16: the size in UTF-16 units with the terminating
// zero, and the text copied into a buffer of at least that many units
// (terminated). Fails when the data does not decompress or convert.
int edb_compression_get_utf16_string_size(const uint8_t* compressed_data, size_t compressed_data_size,
                                          size_t* utf16_string_size, edb_error_t** error);
int edb_compression_copy_to_utf16_string(const uint8_t* compressed_data, size_t compressed_data_size,
                                         char16_t* utf16_string, size_t utf16_string_size,
                                         edb_error_t** error);

// The same text as a string without its terminator (what the two functions
// above are built on). Returns false when the data does not decompress or
// convert.
bool edb_compression_decompress_to_utf16(const uint8_t* compressed_data, size_t compressed_data_size,
                                         std::u16string& text);

// The compressed text of a column with code page `codepage`: for a
// single-byte code page (1252, 1250, 28591, ...) the decompressed bytes are
// text in that code page; for code page 1200, 0 and pages we do not know,
// the rule above. false when the data does not decompress or convert.
bool edb_compression_decompress_to_utf16(const uint8_t* compressed_data, size_t compressed_data_size,
                                         int32_t codepage, std::u16string& text);
