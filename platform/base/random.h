// The process's one source of random bytes for keys and names that must
// differ between items and between runs (record keys, search keys). Not for
// secrets: the generator is seeded once from the system's entropy and is
// not cryptographic.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Fills buffer[0, count) with random bytes. Safe to call from any thread:
// the generator is behind one lock, so two writers never share a draw.
void FillRandomBytes(void* buffer, size_t count);
std::vector<uint8_t> RandomBytes(size_t count);
