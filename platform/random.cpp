/*
 * Keeps one 24-bit seed, which Random steps and SeedRandom partly replaces.
 */
#include "platform/random.h"

#include <cstdint>
#include <cstring>

namespace {
constexpr std::uint32_t kInitialSeed = 327680;
std::uint32_t seed = kInitialSeed;
}  // namespace

float Random() {
  seed = static_cast<std::uint32_t>((static_cast<std::uint64_t>(seed) * 16598013u + 12820163u) & 0xFFFFFFu);
  // A float holds 24 bits exactly, so even seed 16777215 gives less than 1.
  return static_cast<float>(seed) / 16777216.0f;
}

void SeedRandom(double x) {
  std::uint64_t bits = 0;
  static_assert(sizeof bits == sizeof x);
  std::memcpy(&bits, &x, sizeof bits);
  auto w2 = static_cast<std::uint32_t>((bits >> 32) & 0xFFFF);
  auto w3 = static_cast<std::uint32_t>((bits >> 48) & 0xFFFF);
  // The old seed's low byte stays, so equal x can start different sequences.
  seed = (((w2 ^ w3) << 8) | (seed & 0xFF)) & 0xFFFFFF;
}

void ResetRandom() { seed = kInitialSeed; }
