// A table of interchangeable kernels for one job (the SHA-256 batch, the swap walk), and the choice
// among them. Each kernel is checked against known answers before it is used; the last one in the
// table that the CPU runs and that passes is chosen, unless an environment variable names another. Both the
// check and the variable are read once, on first use, and never again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "platform/fatal.h"

namespace vshuffle {

// Kernel is a struct with `const char* name` and `bool (*supported)() noexcept` (null: every CPU).
template <class Kernel>
class KernelRegistry {
 public:
  static constexpr size_t kMaxKernels = 8;

  struct Config {
    const char* what;      // "SHA-256 kernel", for messages
    const char* variable;  // the environment variable that forces a kernel by name
    // In order of priority, the last usable kernel winning; the first is the portable kernel, which
    // every CPU runs. A table is checked against kMaxKernels where it is written.
    std::span<const Kernel* const> kernels;
    bool (*passes_check)(const Kernel&) noexcept;
  };

  explicit KernelRegistry(const Config& config) noexcept : config_(config) {
    if (config.kernels.empty() || config.kernels.size() > kMaxKernels) fatal("a kernel table of the wrong size");
    if (!config.passes_check(portable())) fatal_wrong_answers();
    const Kernel* fastest = &portable();
    for (size_t i = 0; i < config_.kernels.size(); ++i) {
      const Kernel& k = *config.kernels[i];
      usable_[i] = (k.supported == nullptr || k.supported()) && config.passes_check(k);
      if (usable_[i]) fastest = &k;
    }
    active_ = fastest;
    const char* forced = std::getenv(config.variable);
    if (forced != nullptr && *forced != '\0') force(forced);
  }

  KernelRegistry(const KernelRegistry&) = delete;
  KernelRegistry& operator=(const KernelRegistry&) = delete;

  std::span<const Kernel* const> compiled() const noexcept { return config_.kernels; }
  const Kernel& portable() const noexcept { return *config_.kernels[0]; }
  // Whether this CPU runs the kernel and it gave the known answers.
  bool usable(const Kernel& kernel) const noexcept {
    for (size_t i = 0; i < config_.kernels.size(); ++i)
      if (config_.kernels[i] == &kernel) return usable_[i];
    return false;
  }
  const Kernel* named(std::string_view name) const noexcept {
    for (const Kernel* k : config_.kernels)
      if (name == k->name) return k;
    return nullptr;
  }
  // The forced kernel if the variable names a usable one, else the fastest usable kernel.
  const Kernel& active() const noexcept { return *active_; }
  // Empty, unless the variable names a kernel that is not compiled in or cannot be used here: the
  // fastest usable kernel stays active, and the add-on reports this with the one it uses instead.
  const std::string& forcing_error() const noexcept { return forcing_error_; }

 private:
  void force(std::string_view name) {
    const Kernel* k = named(name);
    if (k != nullptr && usable(*k)) {
      active_ = k;
      return;
    }
    forcing_error_ = std::string(config_.variable) + "=" + std::string(name);
    forcing_error_ += k == nullptr ? " names no " : " names a ";
    forcing_error_ += config_.what;
    forcing_error_ += k == nullptr ? " of this build" : " that cannot be used on this CPU";
    forcing_error_ += "; usable here:";
    const char* separator = " ";
    for (size_t i = 0; i < config_.kernels.size(); ++i) {
      if (!usable_[i]) continue;
      forcing_error_ += separator;
      forcing_error_ += config_.kernels[i]->name;
      separator = ", ";
    }
  }

  [[noreturn]] void fatal_wrong_answers() const noexcept {
    const std::string message = std::string("the portable ") + config_.what + " gives wrong answers";
    fatal(message.c_str());
  }

  Config config_;
  std::array<bool, kMaxKernels> usable_{};
  const Kernel* active_ = nullptr;
  std::string forcing_error_;
};

}  // namespace vshuffle
