// Seeded damage to a copy of a database file, as a disk, a copy program or
// a crash leaves it: whole pages zeroed, swapped or copied over others,
// bytes changed inside a page, a run of random bytes, the file cut short.
// The same seed gives the same damage on every machine (the generator's raw
// output only; no library distribution), so a failing copy reproduces.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tw_damage {

enum class DamageKind {
  kZeroedPage,     // one page's bytes all zero
  kFlippedBytes,   // a few bytes of one page changed
  kSwappedPages,   // two pages trade places
  kCopiedPage,     // one page written over another
  kCutAtPage,      // the file ends at a page boundary
  kCutInPage,      // the file ends inside a page
  kRandomRun,      // a run of random bytes anywhere past the headers
  kSeveral,        // two to four of the kinds above at once
};

// Every kind, in a fixed order.
const std::vector<DamageKind>& AllDamageKinds();
// "zeroed_page", "flipped_bytes", ... (test names use it).
const char* DamageKindName(DamageKind kind);

// 64 well-mixed bits of `value` (splitmix64): per-copy seeds from the
// campaign's seed and the copy's place in it.
uint64_t MixSeed(uint64_t value);

// Damages `bytes` (a whole database file with pages of `page_size` bytes;
// page n lies at file offset (n + 1) * page_size, after the two header
// pages) as `kind` says, choosing with `random`. Headers are never hit:
// a file without them is refused before anything is read, which needs no
// campaign. Returns what was done, in words and numbers that locate it
// ("page 33 zeroed (file offset 1114112)").
std::string ApplyDamage(DamageKind kind, std::string& bytes, uint32_t page_size, std::mt19937_64& random);

}  // namespace tw_damage
