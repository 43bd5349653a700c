// One locked generator for the whole process; see random.h.
#include "platform/base/random.h"

#include <cstring>
#include <mutex>
#include <random>

namespace {

struct LockedGenerator {
  std::mutex mutex;
  std::mt19937_64 engine;
  LockedGenerator() {
    // Several draws of the system's entropy, so the state is not one word.
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    engine.seed(seed);
  }
};

LockedGenerator& Generator() {
  static LockedGenerator generator;  // initialised once, thread-safe (C++11)
  return generator;
}

}  // namespace

void FillRandomBytes(void* buffer, size_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  LockedGenerator& g = Generator();
  std::lock_guard<std::mutex> lock(g.mutex);
  while (count > 0) {
    const uint64_t word = g.engine();
    const size_t n = count < sizeof word ? count : sizeof word;
    std::memcpy(out, &word, n);
    out += n;
    count -= n;
  }
}

std::vector<uint8_t> RandomBytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  if (count) FillRandomBytes(bytes.data(), count);
  return bytes;
}
