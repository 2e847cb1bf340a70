// The module entry: fills each environment's export object from one fixed table. Every failure is
// thrown into the environment and registration goes on; the first failure is the one the loader sees.
#include <node_api.h>

#include <string>
#include <string_view>
#include <vector>

#include "binding/convert.h"
#include "binding/error.h"
#include "binding/exports.h"
#include "binding/termination.h"
#include "kernels/sha256/sha256.h"
#include "kernels/swap_walk/swap_walk.h"
#include "platform/thread_setting.h"

namespace vshuffle::binding {

namespace {

constexpr napi_property_attributes kMemberAttributes =
    static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);

struct ValueExport {
  std::string_view name;
  Result<napi_value> (*make)(napi_env env);
};

struct ClassMember {
  const char* name;
  napi_callback method;
};

struct ClassExport {
  std::string_view name;
  napi_callback constructor;  // null: the default constructor, which refuses `new`
  const ClassMember* members;
  size_t member_count;
};

template <uint32_t Value>
Result<napi_value> constant(napi_env env) {
  return create_uint32(env, Value);
}

template <const std::string_view& JsName, const std::string_view& InternalName, napi_callback Callback>
Result<napi_value> function(napi_env env) {
  napi_value fn = nullptr;
  const napi_status status = napi_create_function(env, JsName.data(), JsName.size(), Callback, nullptr, &fn);
  if (status != napi_ok) {
    std::string reason = "Failed to register function `";
    reason += InternalName;
    reason += "`";
    return host_error(status, std::move(reason));
  }
  return fn;
}

napi_value default_constructor(napi_env env, napi_callback_info /*info*/) {
  napi_throw_error(env, nullptr, "Class contains no `constructor`, can not new it!");
  return nullptr;
}

#define VSHUFFLE_NAMES(js, internal)              \
  constexpr std::string_view k_##js##_name = #js; \
  constexpr std::string_view k_##internal##_internal = #internal;

VSHUFFLE_NAMES(shuffleList, shuffle_list)
VSHUFFLE_NAMES(unshuffleList, unshuffle_list)
VSHUFFLE_NAMES(asyncShuffleList, async_shuffle_list)
VSHUFFLE_NAMES(asyncUnshuffleList, async_unshuffle_list)
VSHUFFLE_NAMES(computeProposerIndexElectra, compute_proposer_index_electra)
VSHUFFLE_NAMES(computeProposerIndex, compute_proposer_index)
VSHUFFLE_NAMES(computeSyncCommitteeIndicesElectra, compute_sync_committee_indices_electra)
VSHUFFLE_NAMES(computeSyncCommitteeIndices, compute_sync_committee_indices)

#undef VSHUFFLE_NAMES

#define VSHUFFLE_FUNCTION(js, internal) \
  ValueExport { k_##js##_name, function<k_##js##_name, k_##internal##_internal, internal> }

const ValueExport kValueExports[] = {
    {"SHUFFLE_ROUNDS_MINIMAL", constant<10>},
    {"SHUFFLE_ROUNDS_MAINNET", constant<90>},
    VSHUFFLE_FUNCTION(shuffleList, shuffle_list),
    VSHUFFLE_FUNCTION(unshuffleList, unshuffle_list),
    VSHUFFLE_FUNCTION(asyncShuffleList, async_shuffle_list),
    VSHUFFLE_FUNCTION(asyncUnshuffleList, async_unshuffle_list),
    VSHUFFLE_FUNCTION(computeProposerIndexElectra, compute_proposer_index_electra),
    VSHUFFLE_FUNCTION(computeProposerIndex, compute_proposer_index),
    VSHUFFLE_FUNCTION(computeSyncCommitteeIndicesElectra, compute_sync_committee_indices_electra),
    VSHUFFLE_FUNCTION(computeSyncCommitteeIndices, compute_sync_committee_indices),
    {"ByteCount", make_byte_count},
};

#undef VSHUFFLE_FUNCTION

constexpr ClassMember kComputeShuffledIndexMembers[] = {{"get", compute_shuffled_index_get}};

const ClassExport kClassExports[] = {
    {"AsyncInnerShuffle", nullptr, nullptr, 0},
    {"ComputeShuffledIndex", compute_shuffled_index_constructor, kComputeShuffledIndexMembers,
     std::size(kComputeShuffledIndexMembers)},
};

// Property names are created as NUL-terminated strings by the host, so copy the view once.
napi_status set_named(napi_env env, napi_value object, std::string_view name, napi_value value) {
  const std::string key(name);
  return napi_set_named_property(env, object, key.c_str(), value);
}

void register_value(napi_env env, napi_value exports, napi_value wrapper, const ValueExport& entry) {
  auto value = entry.make(env);
  if (!value) return throw_error(env, std::move(value).error());
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, value.value(), &type) == napi_ok && type == napi_function) {
    value = wrap_entry(env, wrapper, value.value());
    if (!value) return throw_error(env, std::move(value).error());
  }
  const napi_status status = set_named(env, exports, entry.name, value.value());
  if (status != napi_ok)
    throw_error(env, host_error(status, "Failed to register export `" + std::string(entry.name) + "`"));
}

// Methods are plain functions on the prototype rather than class descriptors: a descriptor method
// makes the engine refuse a foreign `this` with a TypeError before the method runs, and the method
// must refuse it itself, with a coded Error.
napi_status define_methods(napi_env env, napi_value cls, napi_value wrapper, const ClassExport& entry) {
  if (entry.member_count == 0) return napi_ok;
  napi_value prototype = nullptr;
  napi_status status = napi_get_named_property(env, cls, "prototype", &prototype);
  if (status != napi_ok) return status;
  std::vector<napi_property_descriptor> descriptors;
  for (size_t i = 0; i < entry.member_count; ++i) {
    napi_value method = nullptr;
    status =
        napi_create_function(env, entry.members[i].name, NAPI_AUTO_LENGTH, entry.members[i].method, nullptr, &method);
    if (status != napi_ok) return status;
    auto wrapped = wrap_entry(env, wrapper, method);
    if (!wrapped) return napi_generic_failure;
    method = wrapped.value();
    descriptors.push_back(
        {entry.members[i].name, nullptr, nullptr, nullptr, nullptr, method, kMemberAttributes, nullptr});
  }
  return napi_define_properties(env, prototype, descriptors.size(), descriptors.data());
}

void register_class(napi_env env, napi_value exports, napi_value wrapper, const ClassExport& entry) {
  const std::string failure = "Failed to register class `" + std::string(entry.name) + "`";
  napi_value cls = nullptr;
  napi_status status =
      napi_define_class(env, entry.name.data(), entry.name.size(),
                        entry.constructor ? entry.constructor : default_constructor, nullptr, 0, nullptr, &cls);
  if (status != napi_ok) return throw_error(env, host_error(status, failure));
  status = define_methods(env, cls, wrapper, entry);
  if (status != napi_ok) return throw_error(env, host_error(status, failure));
  status = set_named(env, exports, entry.name, cls);
  if (status != napi_ok) throw_error(env, host_error(status, failure));
}

// Settings that cannot be honoured, each naming the variable, its value and what is used instead.
// None fails the load: no setting changes a result.
std::vector<std::string> setting_warnings() {
  std::vector<std::string> warnings;
  const auto kernel = [&](const std::string& forcing, const char* used) {
    if (!forcing.empty()) warnings.push_back(forcing + "; the default is used instead: " + used);
  };
  kernel(sha256::kernel_registry().forcing_error(), sha256::active_kernel().name);
  kernel(swap_walk_registry().forcing_error(), active_walk().name);
  if (!platform::thread_setting_warning().empty()) warnings.push_back(platform::thread_setting_warning());
  return warnings;
}

Result<napi_value> string_value(napi_env env, std::string_view text) {
  napi_value value = nullptr;
  const napi_status status = napi_create_string_utf8(env, text.data(), text.size(), &value);
  if (status != napi_ok) return host_error(status, "Failed to create the load report");
  return value;
}

// { sha256, walk, warnings }: the kernels in use, by the names VALIDATOR_SHUFFLE_SHA256 and
// VALIDATOR_SHUFFLE_WALK take, and the setting warnings, for the package's loader to show.
Result<napi_value> load_report(napi_env env) {
  napi_value report = nullptr;
  napi_value warnings = nullptr;
  napi_status status = napi_create_object(env, &report);
  if (status == napi_ok) status = napi_create_array(env, &warnings);
  if (status != napi_ok) return host_error(status, "Failed to create the load report");
  for (const auto& [key, name] :
       {std::pair{"sha256", sha256::active_kernel().name}, std::pair{"walk", active_walk().name}}) {
    VSHUFFLE_TRY(const napi_value text, string_value(env, name));
    status = napi_set_named_property(env, report, key, text);
    if (status != napi_ok) return host_error(status, "Failed to create the load report");
  }
  uint32_t index = 0;
  for (const std::string& warning : setting_warnings()) {
    VSHUFFLE_TRY(const napi_value text, string_value(env, warning));
    status = napi_set_element(env, warnings, index++, text);
    if (status != napi_ok) return host_error(status, "Failed to create the load report");
  }
  status = napi_set_named_property(env, report, "warnings", warnings);
  if (status != napi_ok) return host_error(status, "Failed to create the load report");
  return report;
}

// The load report travels on the export object under Symbol.for("validator-shuffle.load-report"),
// non-enumerable and configurable: the package's loader reads it and deletes it before it hands the
// object on, so the export object it hands out holds the table above and nothing else. (A binary
// loaded on its own, past the loader, keeps the property: one hidden symbol key.)
void attach_load_report(napi_env env, napi_value exports) {
  constexpr std::string_view kKey = "validator-shuffle.load-report";
  auto report = load_report(env);
  if (!report) return throw_error(env, std::move(report).error());
  napi_value global = nullptr;
  napi_value symbol_class = nullptr;
  napi_value symbol_for = nullptr;
  napi_value key = nullptr;
  napi_value symbol = nullptr;
  // Symbol.for through the global Symbol: Node-API 8 has no call of its own for it.
  napi_status status = napi_get_global(env, &global);
  if (status == napi_ok) status = napi_get_named_property(env, global, "Symbol", &symbol_class);
  if (status == napi_ok) status = napi_get_named_property(env, symbol_class, "for", &symbol_for);
  if (status == napi_ok) status = napi_create_string_utf8(env, kKey.data(), kKey.size(), &key);
  if (status == napi_ok) status = napi_call_function(env, symbol_class, symbol_for, 1, &key, &symbol);
  if (status == napi_ok) {
    const napi_property_descriptor descriptor{nullptr, symbol,         nullptr,           nullptr,
                                              nullptr, report.value(), napi_configurable, nullptr};
    status = napi_define_properties(env, exports, 1, &descriptor);
  }
  if (status != napi_ok) throw_error(env, host_error(status, "Failed to attach the load report"));
}

}  // namespace

}  // namespace vshuffle::binding

// The host's entry name differs between native hosts and WebAssembly ones; the macro picks it.
NAPI_MODULE_INIT() {
  using namespace vshuffle::binding;
  const napi_value wrapper = make_entry_wrapper(env);
  for (const ValueExport& entry : kValueExports) register_value(env, exports, wrapper, entry);
  for (const ClassExport& entry : kClassExports) register_class(env, exports, wrapper, entry);
  attach_load_report(env, exports);
  return exports;
}
