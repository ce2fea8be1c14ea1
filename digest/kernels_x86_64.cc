// The kernels of an x86-64 build, and which of them the CPU can run.
#include <vector>

#include "digest/kernels.h"

namespace digest::kernels {
namespace {

struct Table {
  std::vector<Kernel<Compress>> singles = {{"portable", CompressPortable}};
  std::vector<LaneKernel> lanes = {{"portable", 8, LanesPortable}};
  std::vector<const char*> missing;
};

const Table& Kernels() {
  static const Table table = [] {
    __builtin_cpu_init();  // may run before the constructors that would do it
    Table t;
    if (__builtin_cpu_supports("avx2")) {
      t.lanes.push_back({"avx2", 8, LanesAvx2});
    } else {
      t.missing.push_back("avx2");
    }
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) {
      t.singles.push_back({"avx512", CompressAvx512});
      t.lanes.push_back({"avx512", 8, LanesAvx512});
      t.lanes.push_back({"avx512x16", 16, LanesAvx512x16});
      t.lanes.push_back({"avx512x32", 32, LanesAvx512x32});
    } else {
      t.missing.insert(t.missing.end(), {"avx512", "avx512x16", "avx512x32"});
    }
    return t;
  }();
  return table;
}

}  // namespace

std::span<const Kernel<Compress>> SingleKernels() { return Kernels().singles; }
std::span<const LaneKernel> LaneKernels() { return Kernels().lanes; }
std::span<const char* const> MissingKernels() { return Kernels().missing; }

}  // namespace digest::kernels
