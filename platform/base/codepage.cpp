// iconv-backed code-page conversion; see codepage.h.
#include "platform/base/codepage.h"

#include <errno.h>
#include <iconv.h>

#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/base/CString.h"

namespace {

enum class Direction { kToUtf16, kFromUtf16 };
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Opening an iconv descriptor costs far more than converting a short value,
// and a scan converts millions of them: descriptors are kept open in one
// pool, per code page and direction, and lent to one conversion at a time
// (iconv keeps state in a descriptor, so two threads never share one).
// The pool is never destroyed: a worker may still convert while the process
// ends, and closing descriptors at a thread's end unloads iconv's modules
// under another thread's feet.
class ConverterPool {
 public:
  using Key = std::pair<unsigned, Direction>;

  // An idle descriptor for `key` (iconv's `name` for the page) in its
  // initial state, or kNoConverter when iconv knows no such conversion.
  iconv_t Lend(const Key& key, const char* name) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (unknown_.count(key)) return kNoConverter;
      auto& idle = idle_[key];
      if (!idle.empty()) {
        const iconv_t cd = idle.back();
        idle.pop_back();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        return cd;
      }
    }
    const iconv_t cd =
        key.second == Direction::kToUtf16 ? iconv_open("UTF-16LE", name) : iconv_open(name, "UTF-16LE");
    if (cd == kNoConverter) {
      std::lock_guard<std::mutex> hold(mutex_);
      unknown_.insert(key);
    }
    return cd;
  }

  void TakeBack(const Key& key, iconv_t cd) {
    std::lock_guard<std::mutex> hold(mutex_);
    idle_[key].push_back(cd);
  }

 private:
  std::mutex mutex_;
  std::map<Key, std::vector<iconv_t>> idle_;
  std::set<Key> unknown_;
};

ConverterPool& Converters() {
  static ConverterPool* pool = new ConverterPool;  // never destroyed, see above
  return *pool;
}

// One descriptor borrowed from the pool for the length of a conversion.
class BorrowedConverter {
 public:
  BorrowedConverter(unsigned codepage, const char* name, Direction direction)
      : key_(codepage, direction), cd_(Converters().Lend(key_, name)) {}
  ~BorrowedConverter() {
    if (cd_ != kNoConverter) Converters().TakeBack(key_, cd_);
  }
  BorrowedConverter(const BorrowedConverter&) = delete;
  BorrowedConverter& operator=(const BorrowedConverter&) = delete;

  bool ok() const { return cd_ != kNoConverter; }
  iconv_t get() const { return cd_; }

 private:
  ConverterPool::Key key_;
  iconv_t cd_;
};

}  // namespace

const char* IconvNameForCodePage(unsigned codepage) {
  switch (codepage) {
    case 65001: return "UTF-8";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 20127: return "ASCII";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28593: return "ISO-8859-3";
    case 28594: return "ISO-8859-4";
    case 28595: return "ISO-8859-5";
    case 28596: return "ISO-8859-6";
    case 28597: return "ISO-8859-7";
    case 28598: return "ISO-8859-8";
    case 28599: return "ISO-8859-9";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    case 54936: return "GB18030";
    case 51932: return "EUC-JP";
    case 51949: return "EUC-KR";
    case 50220: return "ISO-2022-JP";
    case 10000: return "MACINTOSH";
    case 437: return "CP437";
    case 850: return "CP850";
    case 852: return "CP852";
    case 866: return "CP866";
    case 874: return "CP874";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    default: return nullptr;
  }
}

bool CodePageToUtf16(std::string_view bytes, unsigned codepage, std::u16string& out) {
  out.clear();
  const char* name = IconvNameForCodePage(codepage);
  if (!name) return false;
  if (codepage == 65001) { out = Utf8ToUtf16(bytes); return true; }
  const BorrowedConverter converter(codepage, name, Direction::kToUtf16);
  if (!converter.ok()) return false;
  const iconv_t cd = converter.get();
  std::vector<char> buffer(bytes.size() * 4 + 16);
  char* in_ptr = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  std::u16string result;
  result.reserve(bytes.size());
  while (in_left > 0) {
    char* out_ptr = buffer.data();
    size_t out_left = buffer.size();
    const size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    const size_t produced = buffer.size() - out_left;
    for (size_t i = 0; i + 1 < produced; i += 2)
      result.push_back(static_cast<char16_t>(static_cast<unsigned char>(buffer[i]) |
                                             (static_cast<unsigned char>(buffer[i + 1]) << 8)));
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (truncated sequence at the end): one replacement
    // character for the offending byte, then carry on after it.
    result.push_back(0xFFFD);
    ++in_ptr;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.swap(result);
  return true;
}

bool Utf16ToCodePage(std::u16string_view text, unsigned codepage, std::string& out, char default_char) {
  out.clear();
  const char* name = IconvNameForCodePage(codepage);
  if (!name) return false;
  if (codepage == 65001) { out = Utf16ToUtf8(text); return true; }
  const BorrowedConverter converter(codepage, name, Direction::kFromUtf16);
  if (!converter.ok()) return false;
  const iconv_t cd = converter.get();
  std::string in_bytes;
  in_bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    in_bytes.push_back(static_cast<char>(c & 0xFF));
    in_bytes.push_back(static_cast<char>(c >> 8));
  }
  std::vector<char> buffer(text.size() * 4 + 16);
  char* in_ptr = in_bytes.data();
  size_t in_left = in_bytes.size();
  std::string result;
  while (in_left > 0) {
    char* out_ptr = buffer.data();
    size_t out_left = buffer.size();
    const size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    result.append(buffer.data(), buffer.size() - out_left);
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // A character the page cannot hold: the default character for the whole
    // code point (both halves of a surrogate pair).
    result.push_back(default_char);
    size_t skip = 2;
    if (in_left >= 4) {
      const unsigned hi = static_cast<unsigned char>(in_ptr[0]) | (static_cast<unsigned char>(in_ptr[1]) << 8);
      const unsigned lo = static_cast<unsigned char>(in_ptr[2]) | (static_cast<unsigned char>(in_ptr[3]) << 8);
      if (hi >= 0xD800 && hi <= 0xDBFF && lo >= 0xDC00 && lo <= 0xDFFF) skip = 4;
    }
    if (skip > in_left) skip = in_left;
    in_ptr += skip;
    in_left -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush any shift state (stateful pages such as ISO-2022-JP).
  char* out_ptr = buffer.data();
  size_t out_left = buffer.size();
  iconv(cd, nullptr, nullptr, &out_ptr, &out_left);
  result.append(buffer.data(), buffer.size() - out_left);
  out.swap(result);
  return true;
}
