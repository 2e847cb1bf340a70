/*
 * Fills in the shuffle's hash messages and reduces their digests to pivots; the caller sets the
 * round byte first, since both digests cover it.
 */
#include "core/shuffle_hash.h"

#include <cstring>

namespace vshuffle {

ShuffleHashInput::ShuffleHashInput(const uint8_t seed[kSeedSize]) noexcept {
  std::memcpy(bytes.data(), seed, kSeedSize);
}

void ShuffleHashInput::set_block(uint32_t block) noexcept {
  // The tail starts at the round byte, so that byte is passed back in to survive the write.
  write_source_tail(bytes.data() + kRoundOffset, bytes[kRoundOffset], block);
}

uint64_t pivot_from_digest(const uint8_t digest[sha256::kDigestSize], uint64_t count) noexcept {
  uint64_t value = 0;
  // Little-endian on every host: bytes 1, 2 and six zeros give 513.
  for (size_t i = 0; i < 8; ++i) value |= static_cast<uint64_t>(digest[i]) << (8 * i);
  return value % count;
}

uint64_t shuffle_pivot(const ShuffleHashInput& input, uint64_t count) noexcept {
  uint8_t digest[sha256::kDigestSize];
  // Stops before the block bytes, so a block left by shuffle_source cannot change the pivot.
  sha256::sha256_digest(input.bytes.data(), ShuffleHashInput::kRoundDigestSize, digest);
  return pivot_from_digest(digest, count);
}

Digest shuffle_source(ShuffleHashInput& input, uint32_t block) noexcept {
  input.set_block(block);
  Digest digest;
  sha256::sha256_digest(input.bytes.data(), ShuffleHashInput::kSize, digest.data());
  return digest;
}

}  // namespace vshuffle
