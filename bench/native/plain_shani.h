#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

// What the plain kernel lays out once per prefix: the state after rounds 0-7 and the block's fixed
// words, in the order the SHA instructions take them.
struct PlainPrefix {
  alignas(16) uint8_t bytes[16 * 9];
};

// Only where plain_shani_available(): fills `out` for the prefix whose state after rounds 0-7 is
// `state8`, then hashes `count` messages prefix || tail_k (5 bytes each), four at a time, through
// the plain kernel's best build for this CPU.
bool plain_shani_available();
void plain_shani_start(const uint32_t state8[8], const uint8_t prefix[32], PlainPrefix& out);
void plain_shani_37(const PlainPrefix& start, const uint8_t* tails, size_t count, uint8_t* out);
// "AVX-512VL" or "SSE4.1": the build plain_shani_37 runs.
const char* plain_shani_build();
// ns per message of the 28 sha256rnds2 instructions that rounds 8-63 take, and nothing else, over
// `count` messages in eight independent chains: what the SHA unit can do at most.
double rounds_only_ns(size_t count);

// The two builds, each compiled with its own flags.
void plain_shani_start_sse(const uint32_t state8[8], const uint8_t prefix[32], PlainPrefix& out);
void plain_shani_37_sse(const PlainPrefix& start, const uint8_t* tails, size_t count, uint8_t* out);
void plain_shani_start_avx512vl(const uint32_t state8[8], const uint8_t prefix[32], PlainPrefix& out);
void plain_shani_37_avx512vl(const PlainPrefix& start, const uint8_t* tails, size_t count, uint8_t* out);

}  // namespace bench
