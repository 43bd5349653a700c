// Fuzz target: RTF to plain text (the rich edit stand-in), whole and
// streamed in pieces through the EM_STREAMIN callback interface.
//
// Input: one byte that chooses the piece sizes, then the RTF. The text of
// the streamed document must be the text of the whole one; the same bytes
// also go through the encapsulated-HTML reader and the SF_TEXT and
// SF_UNICODE stream formats. Seeds: fuzz-seeds (RTF written by code and the
// shared compressed bodies of real messages, decompressed).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/base/richedit/editstream.h"
#include "platform/base/richedit/rtf_to_text.h"

namespace {

// Hands the input out in pieces: selector 0 as much as asked for, else
// sizes from 1 to 64 bytes that change from call to call, so escapes,
// control words and double-byte characters get cut at every position.
struct PieceStream {
  std::string_view rest;
  uint8_t selector = 0;
  unsigned calls = 0;
};

DWORD GivePiece(DWORD_PTR cookie, LPBYTE buffer, LONG count, LONG* bytes_read) {
  auto* s = reinterpret_cast<PieceStream*>(cookie);
  size_t piece = size_t(count);
  if (s->selector != 0) piece = 1 + (size_t(s->selector) * 7 + s->calls * 13) % 64;
  piece = std::min({piece, size_t(count), s->rest.size()});
  std::copy(s->rest.begin(), s->rest.begin() + long(piece), buffer);
  s->rest.remove_prefix(piece);
  ++s->calls;
  *bytes_read = LONG(piece);
  return 0;
}

std::u16string Streamed(std::string_view bytes, uint8_t selector, UINT format) {
  PieceStream source{bytes, selector, 0};
  EDITSTREAM stream;
  stream.dwCookie = reinterpret_cast<DWORD_PTR>(&source);
  stream.pfnCallback = GivePiece;
  std::u16string text = StreamInToText(stream, format);
  if (stream.dwError != 0 || !source.rest.empty()) {
    std::fprintf(stderr, "fuzz_rtf_text: the stream was not read to its end\n");
    std::abort();
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const std::string_view rtf(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::u16string whole = RtfToPlainText(rtf);
  if (Streamed(rtf, selector, SF_RTF) != whole) {
    std::fprintf(stderr, "fuzz_rtf_text: streamed text differs from the whole document's\n");
    std::abort();
  }
  std::u16string html;
  RtfExtractEncapsulatedHtml(rtf, html);
  Streamed(rtf, selector, SF_TEXT);
  Streamed(rtf, selector, SF_TEXT | SF_UNICODE);
  return 0;
}
