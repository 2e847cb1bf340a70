#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

// SHA-256 of prefix || tail_k (5 bytes each) for `count` messages, from the prefix's state after
// rounds 0-7. Only where plain_shani_available().
void plain_shani_37(const uint32_t state8[8], const uint8_t prefix[32], const uint8_t* tails, size_t count,
                    uint8_t* out);
bool plain_shani_available();
// ns per message of the 28 sha256rnds2 instructions that rounds 8-63 take, and nothing else, over
// `count` messages in eight independent chains: what the SHA unit can do at most.
double rounds_only_ns(size_t count);

}  // namespace bench
