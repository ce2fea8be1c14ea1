// Which kernel runs: the lanes by the instruction set, best first (fewer operations wait on
// each lane's chain), the single stream by a short measurement, since whether its chain is
// shorter in vector or in general-purpose registers depends on the CPU, not on its flags.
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

}  // namespace

Compress BestSingle() { return ChosenSingle().run; }
const char* BestSingleName() { return ChosenSingle().name; }
Compress8 BestLanes() { return LaneKernels().back().run; }
const char* BestLanesName() { return LaneKernels().back().name; }

}  // namespace digest::kernels
