// A Node-API module for the benchmarks only: the core's own routines, called from the same process
// as the add-on, so each comparison of the two is timed side by side. Never shipped.
//
//   digestLatency(seed, chain)        ns per digest of a chain of single 37-byte digests, each tail
//                                     taken from the digest before it (the latency of one digest)
//   digestCost(seed, batch, reps)     { core, prepared, plain, bound, agree, plainBuild }: ns per
//                                     digest of 37-byte messages hashed in calls of `batch`: the
//                                     core's kernel as is and prepared once, against the plain
//                                     four-way SHA-NI kernel in its best build here, timed in turn
//                                     `reps` times (medians); and the bound: the message's 28
//                                     sha256rnds2 alone, in eight chains
//   shuffleInPlace(list, seed, rounds, forwards)   the core's shuffle on the caller's memory, on
//                                     this thread alone
//   shuffleWithKernel(list, seed, rounds, name)   the same forwards with that SHA-256 kernel forced;
//                                     false where it cannot run here
//   tunedShuffle(list, seed, rounds)  the tightest forwards shuffle the kernels allow, in place
//                                     (tuned_shuffle.cpp): the small lists' reference
//   shuffleList(list, seed, rounds, threads)        what the add-on's shuffleList does (a result the
//                                     engine owns, the copy and the rounds shared), on `threads`
//                                     threads (0: VALIDATOR_SHUFFLE_THREADS or its default)
//   copyIntoReused(list)              a memcpy of the list into memory kept from the last call
//   kernel()                          the name of the core's SHA-256 kernel
#include <node_api.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "core/shuffle_hash.h"
#include "core/shuffle_list.h"
#include "kernels/backend.h"
#include "kernels/sha256/sha256.h"
#include "plain_shani.h"
#include "tuned_shuffle.h"

namespace {

using namespace vshuffle;

uint64_t now_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

template <class T>
T* typed_data(napi_env env, napi_value value, size_t* length) {
  napi_typedarray_type type;
  void* data = nullptr;
  napi_get_typedarray_info(env, value, &type, length, &data, nullptr, nullptr);
  return static_cast<T*>(data);
}

napi_value number(napi_env env, double value) {
  napi_value out;
  napi_create_double(env, value, &out);
  return out;
}

uint32_t arg_u32(napi_env env, napi_value value) {
  uint32_t out = 0;
  napi_get_value_uint32(env, value, &out);
  return out;
}

template <size_t N>
void args(napi_env env, napi_callback_info info, napi_value (&argv)[N]) {
  size_t argc = N;
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
}

napi_value digest_latency(napi_env env, napi_callback_info info) {
  napi_value argv[2];
  args(env, info, argv);
  size_t seed_length = 0;
  const uint8_t* seed = typed_data<uint8_t>(env, argv[0], &seed_length);
  const uint32_t chain = std::max<uint32_t>(1, arg_u32(env, argv[1]));
  const sha256::Kernel& kernel = sha256::active_kernel();
  sha256::PrefixState prefix;
  sha256::prepare_prefix(prefix, seed);
  // The kernel's fastest form for one message at a time, so this is the bound, not the call overhead.
  const sha256::PrefixHasher hash(kernel, prefix, ShuffleHashInput::kSourceTailSize);
  uint8_t digest[32] = {};
  const uint64_t start = now_ns();
  for (uint32_t k = 0; k < chain; ++k) hash.one(digest, digest);
  const uint64_t elapsed = now_ns() - start;
  return number(env, static_cast<double>(elapsed) / chain + digest[0] * 0.0);
}

napi_value digest_cost(napi_env env, napi_callback_info info) {
  napi_value argv[3];
  args(env, info, argv);
  size_t seed_length = 0;
  const uint8_t* seed = typed_data<uint8_t>(env, argv[0], &seed_length);
  const uint32_t batch = std::max<uint32_t>(1, arg_u32(env, argv[1]));
  const uint32_t reps = std::max<uint32_t>(1, arg_u32(env, argv[2]));
  // Enough messages per sample that one is well above the clock's resolution, in calls of `batch`.
  const uint32_t count = (std::max<uint32_t>(batch, 4096) + batch - 1) / batch * batch;
  sha256::PrefixState prefix;
  sha256::prepare_prefix(prefix, seed);
  constexpr size_t kTail = ShuffleHashInput::kSourceTailSize;
  std::vector<uint8_t> tails(size_t{count} * kTail);
  for (uint32_t b = 0; b < count; ++b) ShuffleHashInput::write_source_tail(tails.data() + kTail * b, 7, b);
  std::vector<uint8_t> core_out(size_t{count} * 32), prepared_out(size_t{count} * 32), plain_out(size_t{count} * 32);
  const sha256::Kernel& kernel = sha256::active_kernel();
  const sha256::PrefixHasher prepared(kernel, prefix, kTail);
  const bool plain = bench::plain_shani_available();
  bench::PlainPrefix plain_start;
  if (plain) bench::plain_shani_start(prefix.state8, seed, plain_start);
  std::vector<double> core_ns, prepared_ns, plain_ns, bound_ns;
  const auto per_digest = [count](uint64_t start) { return static_cast<double>(now_ns() - start) / count; };
  for (uint32_t r = 0; r < reps + 1; ++r) {
    uint64_t t = now_ns();
    for (uint32_t k = 0; k < count; k += batch)
      kernel.hash_prefixed(prefix, tails.data() + kTail * k, kTail, batch, core_out.data() + 32 * k);
    if (r > 0) core_ns.push_back(per_digest(t));
    t = now_ns();
    for (uint32_t k = 0; k < count; k += batch) prepared(tails.data() + kTail * k, batch, prepared_out.data() + 32 * k);
    if (r > 0) prepared_ns.push_back(per_digest(t));
    if (!plain) continue;
    t = now_ns();
    for (uint32_t k = 0; k < count; k += batch)
      bench::plain_shani_37(plain_start, tails.data() + kTail * k, batch, plain_out.data() + 32 * k);
    if (r > 0) plain_ns.push_back(per_digest(t));
    const double bound = bench::rounds_only_ns(count);
    if (r > 0) bound_ns.push_back(bound);
  }
  auto median = [](std::vector<double>& v) {
    if (v.empty()) return -1.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  napi_value out;
  napi_create_object(env, &out);
  napi_set_named_property(env, out, "core", number(env, median(core_ns)));
  napi_set_named_property(env, out, "prepared", number(env, median(prepared_ns)));
  napi_set_named_property(env, out, "plain", number(env, median(plain_ns)));
  napi_set_named_property(env, out, "bound", number(env, median(bound_ns)));
  napi_value agree, build;
  napi_get_boolean(env, plain && core_out == plain_out && prepared_out == plain_out, &agree);
  napi_set_named_property(env, out, "agree", agree);
  napi_create_string_utf8(env, bench::plain_shani_build(), NAPI_AUTO_LENGTH, &build);
  napi_set_named_property(env, out, "plainBuild", build);
  return out;
}

napi_value shuffle_in_place_js(napi_env env, napi_callback_info info) {
  napi_value argv[4];
  args(env, info, argv);
  size_t length = 0, seed_length = 0;
  uint32_t* list = typed_data<uint32_t>(env, argv[0], &length);
  const uint8_t* seed = typed_data<uint8_t>(env, argv[1], &seed_length);
  const uint32_t rounds = arg_u32(env, argv[2]);
  bool forwards = true;
  napi_get_value_bool(env, argv[3], &forwards);
  if (length >= 2 && seed_length == 32 && rounds <= 255)
    shuffle_in_place({list, length}, seed, rounds, forwards, default_backend());
  return nullptr;
}

// The core's shuffle with the SHA-256 kernel of that name (and the walk in use), for the rows that
// compare kernels in one process. Returns false where the kernel cannot run here.
napi_value shuffle_with_kernel(napi_env env, napi_callback_info info) {
  napi_value argv[4];
  args(env, info, argv);
  size_t length = 0, seed_length = 0;
  uint32_t* list = typed_data<uint32_t>(env, argv[0], &length);
  const uint8_t* seed = typed_data<uint8_t>(env, argv[1], &seed_length);
  const uint32_t rounds = arg_u32(env, argv[2]);
  char name[64] = {};
  size_t name_length = 0;
  napi_get_value_string_utf8(env, argv[3], name, sizeof(name), &name_length);
  const sha256::Kernel* kernel = sha256::kernel_registry().named(name);
  const bool usable = kernel != nullptr && sha256::kernel_registry().usable(*kernel);
  if (usable && length >= 2 && seed_length == 32 && rounds <= 255)
    shuffle_in_place({list, length}, seed, rounds, true, Backend{kernel, &active_walk()});
  napi_value out;
  napi_get_boolean(env, usable, &out);
  return out;
}

napi_value tuned_shuffle_js(napi_env env, napi_callback_info info) {
  napi_value argv[3];
  args(env, info, argv);
  size_t length = 0, seed_length = 0;
  uint32_t* list = typed_data<uint32_t>(env, argv[0], &length);
  const uint8_t* seed = typed_data<uint8_t>(env, argv[1], &seed_length);
  const uint32_t rounds = arg_u32(env, argv[2]);
  if (length >= 2 && seed_length == 32 && rounds <= 255) bench::tuned_shuffle_in_place(list, length, seed, rounds);
  return nullptr;
}

// The result as the add-on makes it: a Node.js Buffer's memory, not zeroed, under a Uint32Array.
napi_value shuffle_list_js(napi_env env, napi_callback_info info) {
  napi_value argv[4];
  args(env, info, argv);
  size_t length = 0, seed_length = 0;
  const uint32_t* list = typed_data<uint32_t>(env, argv[0], &length);
  const uint8_t* seed = typed_data<uint8_t>(env, argv[1], &seed_length);
  const uint32_t rounds = arg_u32(env, argv[2]);
  Sharing sharing;
  sharing.threads = arg_u32(env, argv[3]);

  napi_value buffer = nullptr, array_buffer = nullptr, result = nullptr;
  void* data = nullptr;
  napi_create_buffer(env, length * sizeof(uint32_t), &data, &buffer);
  napi_get_typedarray_info(env, buffer, nullptr, nullptr, nullptr, &array_buffer, nullptr);
  if (length >= 2 && seed_length == 32 && rounds <= 255)
    shuffle_into({list, length}, {static_cast<uint32_t*>(data), length}, seed, rounds, true, default_backend(),
                 sharing);
  napi_create_typedarray(env, napi_uint32_array, length, array_buffer, 0, &result);
  return result;
}

std::vector<uint32_t>& reused() {
  static std::vector<uint32_t> memory;
  return memory;
}

napi_value copy_into_reused(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  args(env, info, argv);
  size_t length = 0;
  const uint32_t* list = typed_data<uint32_t>(env, argv[0], &length);
  std::vector<uint32_t>& memory = reused();
  if (memory.size() < length) memory.resize(length);
  std::memcpy(memory.data(), list, length * sizeof(uint32_t));
  return nullptr;
}

napi_value kernel_name(napi_env env, napi_callback_info) {
  napi_value out;
  napi_create_string_utf8(env, sha256::active_kernel().name, NAPI_AUTO_LENGTH, &out);
  return out;
}

}  // namespace

NAPI_MODULE_INIT() {
  const napi_property_descriptor functions[] = {
      {"digestLatency", nullptr, digest_latency, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"digestCost", nullptr, digest_cost, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"shuffleInPlace", nullptr, shuffle_in_place_js, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"shuffleWithKernel", nullptr, shuffle_with_kernel, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"tunedShuffle", nullptr, tuned_shuffle_js, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"shuffleList", nullptr, shuffle_list_js, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"copyIntoReused", nullptr, copy_into_reused, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"kernel", nullptr, kernel_name, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
  };
  napi_define_properties(env, exports, sizeof(functions) / sizeof(functions[0]), functions);
  return exports;
}
