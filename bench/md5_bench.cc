// MD5 throughput: the dispatched single stream and lanes, each kernel the CPU runs, and
// OpenSSL's EVP MD5 on the same buffers.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "digest/md5.h"

namespace {

// The same bytes on each run, so that results compare. The value wraps at 256: 7, 138, then 269 -
// 256 = 13.
std::vector<std::byte> Input(std::size_t size) {
  std::vector<std::byte> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = std::byte(i * 131 + 7);
  return data;
}

// The input is made before the timed loop, while a new Md5 for each iteration puts its setup and
// final padding into the time, which weighs most on short messages.
void Single(benchmark::State& state, digest::kernels::Compress compress) {
  const std::vector<std::byte> data = Input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    digest::Md5 md5(compress);
    md5.Update(data);
    benchmark::DoNotOptimize(md5.Final());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The label tells which kernel was picked on this CPU, without which results of two machines could
// not be compared.
void BM_Md5(benchmark::State& state) {
  Single(state, digest::kernels::BestSingle());
  state.SetLabel(digest::kernels::BestSingleName());
}

// A stream of independent messages of state.range(0) bytes through the lanes, each lane
// taking the next message as soon as its own ends, as the walk feeds them.
void Lanes(benchmark::State& state, const digest::kernels::LaneKernel& kernel) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::vector<std::byte> message = Input(size);
  digest::Md5Hex last{};
  // Keeps only the latest digest, enough to give the work a visible result; the message's number
  // is ignored, so each one starts as 0.
  digest::Md5Lanes lanes([&](std::size_t, const digest::Md5Digest& d) { last = digest::ToHex(d); }, kernel);
  for (auto _ : state) {
    auto lane = lanes.FreeLane();
    // With no lane free, steps until a message ends and its lane can take the next one.
    while (!lane) {
      lanes.Step();
      lane = lanes.FreeLane();
    }
    lanes.Start(*lane, 0);
    lanes.Feed(*lane, message, true);
  }
  while (lanes.busy() != 0) lanes.Step();
  benchmark::DoNotOptimize(last);
  // Counts each message started, also those still in the lanes when the timed loop ends, which the
  // loop above finishes untimed.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Md5Lanes(benchmark::State& state) {
  Lanes(state, digest::kernels::BestLanes());
  state.SetLabel(digest::kernels::BestLanes().name);
}

void BM_Md5OpenSsl(benchmark::State& state) {
  const std::vector<std::byte> data = Input(static_cast<std::size_t>(state.range(0)));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Fetched once, outside the loop, so that the lookup of the algorithm is not timed; a fetched
  // EVP_MD is owned here and must be freed.
  const EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md5, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, out, &len);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  EVP_MD_free(const_cast<EVP_MD*>(md5));
  EVP_MD_CTX_free(ctx);
}

// At 64 bytes padding costs the most: it does not fit in the one full block, so two are
// compressed. 4096 bytes take 65 blocks rather than 64.
BENCHMARK(BM_Md5)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Md5Lanes)->Arg(64)->Arg(2048)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Md5OpenSsl)->Arg(64)->Arg(4096)->Arg(1 << 20);

}  // namespace

int main(int argc, char** argv) {
  // The kernels are known only at run time, so they are registered here, which must come before
  // RunSpecifiedBenchmarks.
  for (const auto& k : digest::kernels::SingleKernels()) {
    benchmark::RegisterBenchmark((std::string("BM_Md5Kernel/") + k.name).c_str(), Single, k.run)
        ->Arg(1 << 20);
  }
  for (const auto& k : digest::kernels::LaneKernels()) {
    benchmark::RegisterBenchmark((std::string("BM_Md5LanesKernel/") + k.name).c_str(), Lanes, k)
        ->Arg(4096)
        ->Arg(1 << 20);
  }
  benchmark::Initialize(&argc, argv);
  // Initialize takes out the flags it knows; an argument left over ends the program before
  // anything is measured.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
