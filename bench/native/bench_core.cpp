// Native timings of the whole-list shuffle, for bench/run.mjs: the default backend, every usable
// SHA-256 kernel and swap walk forced in turn, the portable pair, the shuffle written the
// straightforward way, the swap walk alone, and a memory-pass floor. Prints one JSON object per line.
//
//   bench_core            all cases at 2^14 and 2^20 indices, 90 rounds
//   bench_core --info     only the kernels and walks this build has and which ones are chosen
//   bench_core --quick    fewer repetitions, for trying the program out
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/shuffle_hash.h"
#include "core/shuffle_list.h"
#include "kernels/backend.h"
#include "kernels/sha256/sha256.h"
#include "kernels/swap_walk/swap_walk.h"

namespace {

using namespace vshuffle;

constexpr uint32_t kRounds = 90;
constexpr size_t kSizes[] = {size_t{1} << 14, size_t{1} << 20};

struct Repetitions {
  int warmups;
  int timed;
};

Repetitions repetitions_for(size_t n, bool quick) {
  if (quick) return {1, 3};
  return n <= (size_t{1} << 14) ? Repetitions{5, 31} : Repetitions{1, 15};
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

struct Timing {
  double median_ns;
  double min_ns;
};

Timing summarize(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples.front()};
}

// The shuffle as one would first write it: a general-purpose digest whenever j enters a new block,
// and a branch on every decision bit.
void reference_shuffle(std::vector<uint32_t>& list, const uint8_t seed[kSeedSize], uint32_t rounds) {
  const size_t n = list.size();
  ShuffleHashInput input(seed);
  Digest source{};
  auto mirror = [&](size_t i, size_t end, size_t j) {
    size_t block = SIZE_MAX;
    for (; i < end; ++i, --j) {
      if (j / kPositionsPerBlock != block) {
        block = j / kPositionsPerBlock;
        source = shuffle_source(input, static_cast<uint32_t>(block));
      }
      if (source_bit(source.data(), j)) std::swap(list[i], list[j]);
    }
  };
  for (uint32_t r = 0; r < rounds; ++r) {
    input.set_round(static_cast<uint8_t>(r));
    const size_t pivot = static_cast<size_t>(shuffle_pivot(input, n));
    mirror(0, (pivot + 1) / 2, pivot);
    mirror(pivot + 1, (pivot + n + 1) / 2, n - 1);
  }
}

// Makes the compiler assume that memory behind `p` is read here, so stores to it are kept.
inline void keep_stores(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  asm volatile("" : : "r"(p) : "memory");
#else
  static volatile const void* sink;
  sink = p;
  std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

// What any shuffle must at least do to memory: read and write every element once per round. memmove
// runs the widest moves the C library picks for this CPU at run time, which the baseline-compiled
// code here cannot; shifting by one element, alternately down and up, rewrites every element.
void memory_passes(std::vector<uint32_t>& list, uint32_t rounds) {
  const size_t bytes = (list.size() - 1) * sizeof(uint32_t);
  for (uint32_t r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      std::memmove(list.data(), list.data() + 1, bytes);
    } else {
      std::memmove(list.data() + 1, list.data(), bytes);
    }
    keep_stores(list.data());
  }
}

// The swap walk without the hashing: every round walks all pairs (0, n-1), (1, n-2), ... over the
// same random decision bits.
void walk_passes(std::vector<uint32_t>& list, const std::vector<uint8_t>& bits, uint32_t rounds) {
  const size_t n = list.size();
  for (uint32_t r = 0; r < rounds; ++r) active_walk().walk(list.data(), 0, n - 1, n / 2, bits.data(), 0);
}

std::vector<uint8_t> random_bits(size_t n) {
  // The walk may read a few bytes past the last bit it uses.
  std::vector<uint8_t> bits(n / 8 + 16);
  uint32_t state = 0x9e3779b9u;
  for (uint8_t& b : bits) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<uint8_t>(state);
  }
  return bits;
}

std::vector<uint32_t> identity(size_t n) {
  std::vector<uint32_t> list(n);
  std::iota(list.begin(), list.end(), 0u);
  return list;
}

struct Case {
  std::string group;  // default, kernel, walk, portable, reference, walk-only, floor
  std::string kernel;
  std::string walk;
  const char* matches;  // JSON: true, false or null
  std::function<void()> run;
  std::vector<double> samples;
};

void print_setup() {
  std::printf("{\"kind\":\"setup\",\"rounds\":%u,\"kernels\":[", kRounds);
  const auto kernels = sha256::kernel_registry().compiled();
  for (size_t i = 0; i < kernels.size(); ++i) {
    const sha256::Kernel& k = *kernels[i];
    const bool cpu = k.supported == nullptr || k.supported();
    std::printf("%s{\"name\":%s,\"cpu\":%s,\"usable\":%s}", i ? "," : "", json_string(k.name).c_str(),
                cpu ? "true" : "false", sha256::kernel_registry().usable(k) ? "true" : "false");
  }
  std::printf("],\"walks\":[");
  const auto walks = swap_walk_registry().compiled();
  for (size_t i = 0; i < walks.size(); ++i) {
    const SwapWalk& w = *walks[i];
    const bool cpu = w.supported == nullptr || w.supported();
    std::printf("%s{\"name\":%s,\"cpu\":%s,\"usable\":%s}", i ? "," : "", json_string(w.name).c_str(),
                cpu ? "true" : "false", swap_walk_registry().usable(w) ? "true" : "false");
  }
  const Backend chosen = default_backend();
  std::printf("],\"active_kernel\":%s,\"active_walk\":%s}\n", json_string(chosen.sha->name).c_str(),
              json_string(chosen.walk->name).c_str());
  std::fflush(stdout);
}

void print_result(size_t n, const std::string& group, const std::string& kernel, const std::string& walk,
                  const Timing& t, const Repetitions& reps, const char* matches) {
  std::printf(
      "{\"kind\":\"case\",\"n\":%zu,\"rounds\":%u,\"group\":%s,\"kernel\":%s,\"walk\":%s,\"median_ns\":%.0f,"
      "\"min_ns\":%.0f,\"reps\":%d,\"matches_reference\":%s}\n",
      n, kRounds, json_string(group).c_str(), json_string(kernel).c_str(), json_string(walk).c_str(), t.median_ns,
      t.min_ns, reps.timed, matches);
  std::fflush(stdout);
}

void run_size(size_t n, const uint8_t seed[kSeedSize], bool quick) {
  const Repetitions reps = repetitions_for(n, quick);

  std::vector<uint32_t> expected = identity(n);
  reference_shuffle(expected, seed, kRounds);

  std::vector<std::pair<std::string, Backend>> backends;
  backends.emplace_back("default", default_backend());
  for (const sha256::Kernel* k : sha256::kernel_registry().compiled())
    if (sha256::kernel_registry().usable(*k)) backends.emplace_back("kernel", Backend{k, &active_walk()});
  for (const SwapWalk* w : swap_walk_registry().compiled())
    if (swap_walk_registry().usable(*w)) backends.emplace_back("walk", Backend{&sha256::active_kernel(), w});
  backends.emplace_back("portable", portable_backend());

  // One list per case. Later runs keep permuting the same list: the values never steer the work, so
  // this costs the same as starting over and keeps a copy out of the timed region.
  std::vector<std::vector<uint32_t>> lists(backends.size() + 3, identity(n));
  std::vector<Case> cases;
  for (size_t i = 0; i < backends.size(); ++i) {
    const Backend backend = backends[i].second;
    std::vector<uint32_t>& list = lists[i];
    shuffle_in_place(list, seed, kRounds, true, backend);
    cases.push_back({backends[i].first,
                     backend.sha->name,
                     backend.walk->name,
                     list == expected ? "true" : "false",
                     [&list, seed, backend] { shuffle_in_place(list, seed, kRounds, true, backend); },
                     {}});
  }
  std::vector<uint32_t>& reference_list = lists[backends.size()];
  cases.push_back({"reference",
                   "sha256_digest",
                   "if (bit) std::swap",
                   "null",
                   [&reference_list, seed] { reference_shuffle(reference_list, seed, kRounds); },
                   {}});
  const std::vector<uint8_t> bits = random_bits(n);
  std::vector<uint32_t>& walk_list = lists[backends.size() + 1];
  cases.push_back({"walk-only",
                   "",
                   active_walk().name,
                   "null",
                   [&walk_list, &bits] { walk_passes(walk_list, bits, kRounds); },
                   {}});
  std::vector<uint32_t>& floor_list = lists[backends.size() + 2];
  cases.push_back({"floor", "", "", "null", [&floor_list] { memory_passes(floor_list, kRounds); }, {}});

  // Round-robin, so that drifts in the machine's speed fall on every case alike.
  for (int i = 0; i < reps.warmups; ++i)
    for (Case& c : cases) c.run();
  for (int i = 0; i < reps.timed; ++i) {
    for (Case& c : cases) {
      const auto start = std::chrono::steady_clock::now();
      c.run();
      c.samples.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    }
  }
  for (const Case& c : cases) print_result(n, c.group, c.kernel, c.walk, summarize(c.samples), reps, c.matches);
}

}  // namespace

int main(int argc, char** argv) {
  bool info_only = false;
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--info") {
      info_only = true;
    } else if (arg == "--quick") {
      quick = true;
    } else {
      std::fprintf(stderr, "usage: %s [--info] [--quick]\n", argv[0]);
      return 2;
    }
  }
  print_setup();
  if (info_only) return 0;
  uint8_t seed[kSeedSize];
  for (size_t i = 0; i < kSeedSize; ++i) seed[i] = static_cast<uint8_t>(0xa5 ^ (i * 29));
  for (const size_t n : kSizes) run_size(n, seed, quick);
  return 0;
}
