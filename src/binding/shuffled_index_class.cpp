// The ComputeShuffledIndex class: one cached single-index shuffler per JavaScript object.
#include <memory>
#include <string>

#include "binding/convert.h"
#include "binding/exports.h"
#include "core/arguments.h"
#include "core/shuffled_index.h"

namespace vshuffle::binding {

namespace {

// Marks the objects this constructor made, so `get` never reads a pointer that other code wrapped.
constexpr napi_type_tag kComputeShuffledIndexTag = {0x7c3f1e5a9b2d4c81ULL, 0xa6e04f9d13b7c52eULL};

constexpr const char* kUnwrapFailure =
    "Failed to unwrap exclusive reference of `ComputeShuffledIndex` type from napi value";

// The shuffler and the cache memory the engine has been told about, so that the engine weighs
// objects by what they really hold when it decides to collect.
struct WrappedShuffler {
  WrappedShuffler(const uint8_t* seed, uint32_t index_count, uint32_t round_count)
      : shuffler(seed, index_count, round_count) {}

  IndexShuffler shuffler;
  int64_t reported_bytes = 0;

  void report(napi_env env) {
    const auto held = static_cast<int64_t>(shuffler.cache_bytes());
    if (held == reported_bytes) return;
    int64_t total = 0;
    // A failure only leaves the engine's estimate stale.
    if (napi_adjust_external_memory(env, held - reported_bytes, &total) == napi_ok) reported_bytes = held;
  }
};

void finalize(napi_env env, void* data, void* /*hint*/) {
  auto* wrapped = static_cast<WrappedShuffler*>(data);
  if (wrapped->reported_bytes != 0) {
    int64_t total = 0;
    napi_adjust_external_memory(env, -wrapped->reported_bytes, &total);
  }
  delete wrapped;
}

}  // namespace

napi_value compute_shuffled_index_constructor(napi_env env, napi_callback_info info) {
  auto call = read_call_args<3>(env, info);
  if (!call) return fail(env, std::move(call).error());
  // Called as a plain function, `this` would be whatever the caller has (globalThis, the export
  // object), and wrapping it would hang a record on an object that is no ComputeShuffledIndex.
  napi_value new_target = nullptr;
  napi_status target_status = napi_get_new_target(env, info, &new_target);
  if (target_status != napi_ok) return fail(env, host_error(target_status, "Failed to initialize class `constructor`"));
  napi_valuetype new_target_type = napi_undefined;
  if (new_target != nullptr) napi_typeof(env, new_target, &new_target_type);
  if (new_target_type != napi_function)
    return fail(
        env, make_error(Status::InvalidArg, "Class constructor ComputeShuffledIndex cannot be invoked without 'new'"));
  const auto& argv = call.value().argv;
  auto seed = read_uint8_slice(env, argv[0]);
  if (!seed) return fail(env, std::move(seed).error());
  auto index_count = read_uint32(env, argv[1]);
  if (!index_count) return fail(env, std::move(index_count).error());
  auto round_count = read_uint32(env, argv[2]);
  if (!round_count) return fail(env, std::move(round_count).error());

  if (auto checked = check_index_shuffler(seed.value(), round_count.value()); !checked)
    return fail(env, std::move(checked).error());

  napi_value self = call.value().this_arg;
  napi_status status = napi_type_tag_object(env, self, &kComputeShuffledIndexTag);
  if (status != napi_ok) return fail(env, host_error(status, "Failed to initialize class `constructor`"));
  auto record = std::make_unique<WrappedShuffler>(seed.value().data(), index_count.value(), round_count.value());
  status = napi_wrap(env, self, record.get(), finalize, nullptr, nullptr);
  if (status != napi_ok) return fail(env, host_error(status, "Failed to initialize class `constructor`"));
  record.release();  // the JavaScript object owns it now
  return self;
}

napi_value compute_shuffled_index_get(napi_env env, napi_callback_info info) {
  auto call = read_call_args<1>(env, info);
  if (!call) return fail(env, std::move(call).error());
  napi_value self = call.value().this_arg;
  void* native = nullptr;
  napi_status status = napi_unwrap(env, self, &native);
  if (status != napi_ok) return fail(env, host_error(status, kUnwrapFailure));
  bool ours = false;
  status = napi_check_object_type_tag(env, self, &kComputeShuffledIndexTag, &ours);
  if (status != napi_ok) return fail(env, host_error(status, kUnwrapFailure));
  if (!ours) return fail(env, make_error(Status::InvalidArg, kUnwrapFailure));
  auto index = read_uint32(env, call.value().argv[0]);
  if (!index) return fail(env, std::move(index).error());
  auto* record = static_cast<WrappedShuffler*>(native);
  IndexShuffler& shuffler = record->shuffler;
  if (auto checked = check_index_query(shuffler.index_count(), shuffler.round_count()); !checked)
    return fail(env, std::move(checked).error());
  const uint32_t position = shuffler.get(index.value());
  record->report(env);
  auto result = create_uint32(env, position);
  if (!result) return fail(env, std::move(result).error());
  return result.value();
}

}  // namespace vshuffle::binding
