// SHA-256 (FIPS 180-4) of a byte string as lower-case hex, for the
// store-dump output of spooled files. Test code only.
#pragma once
#include <string>

namespace tw_store_dump {
std::string Sha256Hex(const std::string& bytes);
}
