// The ComputeShuffledIndex class: one cached single-index shuffler per JavaScript object.
#include <memory>
#include <new>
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

namespace {

Result<napi_value> construct(napi_env env, napi_callback_info info) {
  VSHUFFLE_TRY(const auto call, read_call_args<3>(env, info));
  // Called as a plain function, `this` would be whatever the caller has (globalThis, the export
  // object), and wrapping it would hang a record on an object that is no ComputeShuffledIndex.
  napi_value new_target = nullptr;
  napi_status status = napi_get_new_target(env, info, &new_target);
  if (status != napi_ok) return host_error(status, "Failed to initialize class `constructor`");
  napi_valuetype new_target_type = napi_undefined;
  if (new_target != nullptr) napi_typeof(env, new_target, &new_target_type);
  if (new_target_type != napi_function)
    return make_error(Status::InvalidArg, "Class constructor ComputeShuffledIndex cannot be invoked without 'new'");
  VSHUFFLE_TRY(const auto seed, read_uint8_slice(env, call.argv[0]));
  VSHUFFLE_TRY(const uint32_t index_count, read_uint32(env, call.argv[1], kIndexCountArgument));
  VSHUFFLE_TRY(const uint32_t round_count, read_uint32(env, call.argv[2], kRoundsArgument));
  VSHUFFLE_CHECK(check_index_shuffler(seed, round_count));

  napi_value self = call.this_arg;
  status = napi_type_tag_object(env, self, &kComputeShuffledIndexTag);
  if (status != napi_ok) return host_error(status, "Failed to initialize class `constructor`");
  std::unique_ptr<WrappedShuffler> record(new (std::nothrow) WrappedShuffler(seed.data(), index_count, round_count));
  if (!record) return allocation_failure("a ComputeShuffledIndex record", sizeof(WrappedShuffler));
  status = napi_wrap(env, self, record.get(), finalize, nullptr, nullptr);
  if (status != napi_ok) return host_error(status, "Failed to initialize class `constructor`");
  record.release();  // the JavaScript object owns it now
  return self;
}

Result<napi_value> get(napi_env env, napi_callback_info info) {
  VSHUFFLE_TRY(const auto call, read_call_args<1>(env, info));
  napi_value self = call.this_arg;
  void* native = nullptr;
  napi_status status = napi_unwrap(env, self, &native);
  if (status != napi_ok) return host_error(status, kUnwrapFailure);
  bool ours = false;
  status = napi_check_object_type_tag(env, self, &kComputeShuffledIndexTag, &ours);
  if (status != napi_ok) return host_error(status, kUnwrapFailure);
  if (!ours) return make_error(Status::InvalidArg, kUnwrapFailure);
  VSHUFFLE_TRY(const uint32_t index, read_uint32(env, call.argv[0], kIndexArgument));
  auto* record = static_cast<WrappedShuffler*>(native);
  IndexShuffler& shuffler = record->shuffler;
  VSHUFFLE_CHECK(check_index_query(shuffler.index_count(), shuffler.round_count()));
  const uint32_t position = shuffler.get(index);
  record->report(env);
  return create_uint32(env, position);
}

}  // namespace

napi_value compute_shuffled_index_constructor(napi_env env, napi_callback_info info) {
  return js_callback<construct>(env, info);
}

napi_value compute_shuffled_index_get(napi_env env, napi_callback_info info) { return js_callback<get>(env, info); }

}  // namespace vshuffle::binding
