// Which kernel runs: each by a short measurement, since whether a chain is shorter in vector
// or in general-purpose registers, and whether 512-bit registers run at full width, depends
// on the CPU, not on its flags.
#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "digest/kernels.h"

namespace digest::kernels {
namespace {

const Kernel<Compress>& FastestSingle() {
  const std::span<const Kernel<Compress>> kernels = SingleKernels();
  if (kernels.size() == 1) return kernels.front();
  alignas(64) static std::array<std::byte, 64 * 32> data{};
  const Kernel<Compress>* best = &kernels.front();
  double best_time = std::numeric_limits<double>::max();
  for (const Kernel<Compress>& kernel : kernels) {
    std::uint32_t state[4] = {kInit[0], kInit[1], kInit[2], kInit[3]};
    kernel.run(state, data.data(), 32);  // warms it up
    for (int round = 0; round < 5; ++round) {
      const auto start = std::chrono::steady_clock::now();
      kernel.run(state, data.data(), 32);
      const std::chrono::duration<double> time = std::chrono::steady_clock::now() - start;
      if (time.count() < best_time) {
        best_time = time.count();
        best = &kernel;
      }
    }
  }
  return *best;
}

const Kernel<Compress>& ChosenSingle() {
  static const Kernel<Compress>& chosen = FastestSingle();
  return chosen;
}

// The lanes that hash the most bytes in a short while, all of them full.
const LaneKernel& FastestLanes() {
  const std::span<const LaneKernel> kernels = LaneKernels();
  alignas(64) static std::array<std::byte, 64 * 8> data{};
  const std::byte* in[kMaxLanes];
  for (const std::byte*& p : in) p = data.data();
  const LaneKernel* best = &kernels.front();
  double best_rate = 0;
  for (const LaneKernel& kernel : kernels) {
    LaneState state{};
    const std::uint32_t all = kernel.lanes == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << kernel.lanes) - 1;
    kernel.run(state, in, 8, all);  // warms it up
    for (int round = 0; round < 5; ++round) {
      const auto start = std::chrono::steady_clock::now();
      kernel.run(state, in, 8, all);
      const std::chrono::duration<double> time = std::chrono::steady_clock::now() - start;
      const double rate = static_cast<double>(kernel.lanes) / std::max(time.count(), 1e-9);
      if (rate > best_rate) {
        best_rate = rate;
        best = &kernel;
      }
    }
  }
  return *best;
}

}  // namespace

Compress BestSingle() { return ChosenSingle().run; }
const char* BestSingleName() { return ChosenSingle().name; }
const LaneKernel& BestLanes() {
  static const LaneKernel& chosen = FastestLanes();
  return chosen;
}

}  // namespace digest::kernels
