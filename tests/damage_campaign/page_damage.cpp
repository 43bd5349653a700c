/*
 * Damages a database file held in memory, in one of seven ways or in two to four of them together,
 * and returns words that say what was done and where. ApplyDamage makes sure there is a page to
 * damage, ApplyOne selects the routine, and the routine draws its choices from the caller's
 * generator, so the same bytes, kind and seed give the same damage. Adding, dropping or reordering
 * draws therefore changes what a known seed produces. The first two page-sized blocks are left
 * alone: page 1 starts at 2 * page_size.
 */
#include "tests/damage_campaign/page_damage.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tw_damage {
namespace {

// A number from lo to hi, both inclusive, from the generator's raw output
// (the small bias of the modulo does not matter here; portability does).
uint64_t Pick(std::mt19937_64& random, uint64_t lo, uint64_t hi) {
  // A range of one value, or an empty one, yields lo without using up a draw. Otherwise, for 2 to
  // 5, a raw 11 gives 2 + 11 % 4 = 5.
  if (hi <= lo) return lo;
  return lo + random() % (hi - lo + 1);
}

// The database pages of the file: 1 .. Pages(); a partial page at the end
// counts as the last one.
uint64_t Pages(const std::string& bytes, uint32_t page_size) {
  // Rounds up: 20000 bytes in 4096-byte pages are 5 blocks, so 3 pages, the last holding 3616
  // bytes.
  const uint64_t blocks = (bytes.size() + page_size - 1) / page_size;
  return blocks > 2 ? blocks - 2 : 0;
}

uint64_t OffsetOf(uint64_t page, uint32_t page_size) { return (page + 1) * page_size; }

// The bytes of `page` that the file holds (fewer than a page at its end).
size_t PageLength(const std::string& bytes, uint64_t page, uint32_t page_size) {
  const uint64_t at = OffsetOf(page, page_size);
  return at >= bytes.size() ? 0 : static_cast<size_t>(std::min<uint64_t>(page_size, bytes.size() - at));
}

std::string PageText(uint64_t page, uint32_t page_size) {
  return "page " + std::to_string(page) + " (file offset " + std::to_string(OffsetOf(page, page_size)) + ")";
}

std::string ZeroPage(std::string& bytes, uint32_t page_size, std::mt19937_64& random) {
  const uint64_t page = Pick(random, 1, Pages(bytes, page_size));
  std::memset(bytes.data() + OffsetOf(page, page_size), 0, PageLength(bytes, page, page_size));
  return PageText(page, page_size) + " zeroed";
}

std::string FlipBytes(std::string& bytes, uint32_t page_size, std::mt19937_64& random) {
  const uint64_t page = Pick(random, 1, Pages(bytes, page_size));
  // At least 1, since even a partial last page holds a byte; `length - 1` below cannot wrap.
  const size_t length = PageLength(bytes, page, page_size);
  const uint64_t count = Pick(random, 1, 8);
  std::string where;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t in_page = Pick(random, 0, length - 1);
    // A mask of 0 would change nothing, so it is left out. Offsets may repeat, and the masks then
    // combine: 0x0f and 0xf0 on one byte flip all its bits.
    const auto mask = static_cast<unsigned char>(Pick(random, 1, 255));
    bytes[OffsetOf(page, page_size) + in_page] = static_cast<char>(bytes[OffsetOf(page, page_size) + in_page] ^ mask);
    where += (i ? "," : "") + std::to_string(in_page);
  }
  return std::to_string(count) + " bytes flipped in " + PageText(page, page_size) + " at page offsets " + where;
}

// Two distinct whole pages (a partial last page is left out); false when
// the file has fewer than two.
bool TwoPages(const std::string& bytes, uint32_t page_size, std::mt19937_64& random, uint64_t* a, uint64_t* b) {
  const uint64_t whole = bytes.size() / page_size > 2 ? bytes.size() / page_size - 2 : 0;
  if (whole < 2) return false;
  *a = Pick(random, 1, whole);
  *b = Pick(random, 1, whole - 1);
  // Steps over a, so one draw covers all the other pages evenly: with 5 pages and a = 3, draws 1
  // and 2 stay while 3 and 4 become 4 and 5.
  if (*b >= *a) ++*b;
  return true;
}

std::string SwapPages(std::string& bytes, uint32_t page_size, std::mt19937_64& random) {
  uint64_t a = 0, b = 0;
  if (!TwoPages(bytes, page_size, random, &a, &b)) return "nothing (fewer than two pages)";
  std::swap_ranges(bytes.begin() + static_cast<std::ptrdiff_t>(OffsetOf(a, page_size)),
                   bytes.begin() + static_cast<std::ptrdiff_t>(OffsetOf(a, page_size) + page_size),
                   bytes.begin() + static_cast<std::ptrdiff_t>(OffsetOf(b, page_size)));
  return "pages " + std::to_string(a) + " and " + std::to_string(b) + " swapped";
}

std::string CopyPage(std::string& bytes, uint32_t page_size, std::mt19937_64& random) {
  uint64_t from = 0, over = 0;
  if (!TwoPages(bytes, page_size, random, &from, &over)) return "nothing (fewer than two pages)";
  std::memcpy(bytes.data() + OffsetOf(over, page_size), bytes.data() + OffsetOf(from, page_size), page_size);
  return "page " + std::to_string(from) + " copied over " + PageText(over, page_size);
}

std::string CutAtPage(std::string& bytes, uint32_t page_size, std::mt19937_64& random) {
  const uint64_t pages = Pages(bytes, page_size);
  // Keeps pages 1 .. kept - 1: at least the first database page, at most all but one.
  const uint64_t kept = Pick(random, 2, std::max<uint64_t>(pages, 2));
  const uint64_t size = OffsetOf(kept, page_size);
  // Happens when the file has a single page: kept is then 2, and page 2 would start at or past the
  // end. Without this test resize would lengthen the file.
  if (size >= bytes.size()) return "nothing (no page to cut)";
  bytes.resize(size);
  return "file cut to " + std::to_string(size) + " bytes (before page " + std::to_string(kept) + ")";
}

std::string CutInPage(std::string& bytes, uint32_t page_size, std::mt19937_64& random) {
  // The last page is passed over unless it is the only one, because it may be partial and the cut
  // could then fall beyond the end.
  const uint64_t page = Pick(random, 1, std::max<uint64_t>(Pages(bytes, page_size) - 1, 1));
  const uint64_t size = OffsetOf(page, page_size) + Pick(random, 1, page_size - 1);
  if (size >= bytes.size()) return "nothing (no page to cut)";
  bytes.resize(size);
  return "file cut to " + std::to_string(size) + " bytes (inside page " + std::to_string(page) + ")";
}

std::string RandomRun(std::string& bytes, uint32_t page_size, std::mt19937_64& random) {
  const uint64_t first = 2ull * page_size;
  // ApplyDamage has made sure that the file is longer than two blocks, so this range is not empty.
  const uint64_t at = Pick(random, first, bytes.size() - 1);
  const uint64_t length = Pick(random, 1, std::min<uint64_t>(2ull * page_size, bytes.size() - at));
  for (uint64_t i = 0; i < length; ++i) bytes[at + i] = static_cast<char>(random() & 0xff);
  // Names the page where the run starts, though it may reach into the next ones: offset 20000 with
  // 4096-byte pages is block 4, so page 3.
  return std::to_string(length) + " random bytes at file offset " + std::to_string(at) + " (in page " +
         std::to_string(at / page_size - 1) + ")";
}

std::string ApplyOne(DamageKind kind, std::string& bytes, uint32_t page_size, std::mt19937_64& random) {
  switch (kind) {
    case DamageKind::kZeroedPage: return ZeroPage(bytes, page_size, random);
    case DamageKind::kFlippedBytes: return FlipBytes(bytes, page_size, random);
    case DamageKind::kSwappedPages: return SwapPages(bytes, page_size, random);
    case DamageKind::kCopiedPage: return CopyPage(bytes, page_size, random);
    case DamageKind::kCutAtPage: return CutAtPage(bytes, page_size, random);
    case DamageKind::kCutInPage: return CutInPage(bytes, page_size, random);
    case DamageKind::kRandomRun: return RandomRun(bytes, page_size, random);
    case DamageKind::kSeveral: break;
  }
  throw std::logic_error("no single damage of that kind");
}

}  // namespace

const std::vector<DamageKind>& AllDamageKinds() {
  // kSeveral has to stay last, because ApplyDamage leaves out the final entry when it draws single
  // kinds. The order also decides which kind a given draw selects.
  static const std::vector<DamageKind> kinds = {DamageKind::kZeroedPage,   DamageKind::kFlippedBytes,
                                                DamageKind::kSwappedPages, DamageKind::kCopiedPage,
                                                DamageKind::kCutAtPage,    DamageKind::kCutInPage,
                                                DamageKind::kRandomRun,    DamageKind::kSeveral};
  return kinds;
}

const char* DamageKindName(DamageKind kind) {
  // These names become part of the test names, from which each copy's seed is hashed, so renaming
  // a kind changes the damage done to its copies.
  switch (kind) {
    case DamageKind::kZeroedPage: return "zeroed_page";
    case DamageKind::kFlippedBytes: return "flipped_bytes";
    case DamageKind::kSwappedPages: return "swapped_pages";
    case DamageKind::kCopiedPage: return "copied_page";
    case DamageKind::kCutAtPage: return "cut_at_page";
    case DamageKind::kCutInPage: return "cut_in_page";
    case DamageKind::kRandomRun: return "random_run";
    case DamageKind::kSeveral: return "several";
  }
  return "?";
}

// Each step can be undone, so different inputs never give the same seed, while inputs that differ
// in a few bits end up far apart.
uint64_t MixSeed(uint64_t value) {
  value += 0x9e3779b97f4a7c15ull;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ull;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebull;
  return value ^ (value >> 31);
}

std::string ApplyDamage(DamageKind kind, std::string& bytes, uint32_t page_size, std::mt19937_64& random) {
  // The page size is tested first because Pages divides by it.
  if (page_size == 0 || Pages(bytes, page_size) == 0) throw std::invalid_argument("no database page to damage");
  if (kind != DamageKind::kSeveral) return ApplyOne(kind, bytes, page_size, random);
  // Damage inside the file first, a cut (at most one: a second would hide
  // the first) last, so that every piece lands where its words say.
  const auto is_cut = [](DamageKind k) { return k == DamageKind::kCutAtPage || k == DamageKind::kCutInPage; };
  const uint64_t count = Pick(random, 2, 4);
  std::vector<DamageKind> chosen;
  while (chosen.size() < count) {
    // With 8 kinds this draws an index from 0 to 6, which keeps kSeveral out.
    const DamageKind k = AllDamageKinds()[Pick(random, 0, AllDamageKinds().size() - 2)];
    // A second cut is dropped and another kind drawn; other kinds may repeat, so the list can
    // always be filled.
    if (!is_cut(k) || std::none_of(chosen.begin(), chosen.end(), is_cut)) chosen.push_back(k);
  }
  // Stable, so the drawn order survives and does not depend on the library: cut, zeroed, flipped
  // becomes zeroed, flipped, cut.
  std::stable_partition(chosen.begin(), chosen.end(), [&](DamageKind k) { return !is_cut(k); });
  std::string text;
  for (DamageKind k : chosen) {
    if (Pages(bytes, page_size) == 0) break;
    text += (text.empty() ? "" : "; ") + ApplyOne(k, bytes, page_size, random);
  }
  return text;
}

}  // namespace tw_damage
