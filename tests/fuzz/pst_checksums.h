// Checksum repair for mutated PST files. The reader rejects a header, page
// or block whose CRC does not match, so without this nearly every mutation
// a fuzzer makes stops at the first check and the structure behind it is
// never reached. Signatures and ids are left alone: those checks stay
// reachable for the fuzzer.
#pragma once
#include <cstdint>
#include <vector>

namespace tw_fuzz {

// Rewrites in place the two header CRCs, the CRC of every page reachable
// from the node and block B-tree roots, and the CRC of every block the
// block B-tree's leaves name (as far as the entries point inside the
// file). Anything that is not a Unicode PST is left as it is. Bounded: each
// page is visited once, trees at most 16 levels deep.
void FixPstChecksums(std::vector<uint8_t>& file);

}  // namespace tw_fuzz
