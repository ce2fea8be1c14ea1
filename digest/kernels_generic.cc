// Other architectures run the portable kernels.
#include "digest/kernels.h"

namespace digest::kernels {
namespace {

constexpr Kernel<Compress> kSingles[] = {{"portable", CompressPortable}};
constexpr LaneKernel kLanes[] = {{"portable", 8, LanesPortable}};

}  // namespace

std::span<const Kernel<Compress>> SingleKernels() { return kSingles; }
std::span<const LaneKernel> LaneKernels() { return kLanes; }
std::span<const char* const> MissingKernels() { return {}; }

}  // namespace digest::kernels
