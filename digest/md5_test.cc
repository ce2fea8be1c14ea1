#include "digest/md5.h"
#include "digest/md5_test_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace digest {
namespace {

std::string HexOf(kernels::Compress compress, std::span<const std::byte> data) {
  Md5 md5(compress);
  md5.Update(data);
  const Md5Hex hex = ToHex(md5.Final());
  return std::string(hex.begin(), hex.end());
}

std::string HexOf(const Md5Digest& digest) {
  const Md5Hex hex = ToHex(digest);
  return std::string(hex.begin(), hex.end());
}

// Every kernel by name, whether this CPU can run it or not; the portable one first.
const char* const kSingleKernels[] = {"portable", "avx512"};
const char* const kLaneKernels[] = {"portable", "avx2", "avx512"};

template <class F>
const kernels::Kernel<F>* Find(std::span<const kernels::Kernel<F>> kernels, std::string_view name) {
  auto it = std::ranges::find(kernels, name, &kernels::Kernel<F>::name);
  return it == kernels.end() ? nullptr : &*it;
}

bool IsMissing(std::string_view name) {
  return std::ranges::find(kernels::MissingKernels(), name) != kernels::MissingKernels().end();
}

// The kernel named by the parameter; a kernel the CPU lacks is skipped with its name.
template <class F, std::span<const kernels::Kernel<F>> (*kAll)()>
class KernelTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    kernel_ = Find(kAll(), GetParam());
    if (kernel_ == nullptr && IsMissing(GetParam())) {
      GTEST_SKIP() << "this CPU lacks what the " << GetParam() << " kernel needs";
    }
    ASSERT_NE(kernel_, nullptr) << "no kernel " << GetParam();
  }
  const kernels::Kernel<F>* kernel_ = nullptr;
};

using SingleKernelTest = KernelTest<kernels::Compress, kernels::SingleKernels>;

TEST_P(SingleKernelTest, Rfc1321TestSuite) {
  const struct {
    std::string_view input;
    std::string_view digest;
  } kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(HexOf(kernel_->run, std::as_bytes(std::span(c.input))), c.digest)
        << '"' << c.input << '"';
  }
}

// The portable kernel is the reference (and md5_openssl_test checks it against OpenSSL).
class FastKernelTest : public SingleKernelTest {};

TEST_P(FastKernelTest, MatchesThePortableKernel) {
  std::mt19937 rng(20261215);
  for (std::size_t n : DifferentialLengths()) {
    const std::vector<std::byte> data = RandomBytes(n, rng);
    ASSERT_EQ(HexOf(kernel_->run, data), HexOf(kernels::CompressPortable, data)) << n << " bytes";
  }
}

TEST_P(SingleKernelTest, PiecewiseUpdatesMatchOneUpdate) {
  std::mt19937 rng(7);
  const std::vector<std::byte> data = RandomBytes(1000, rng);
  const std::string whole = HexOf(kernel_->run, data);
  for (std::size_t piece : {1, 3, 63, 64, 65, 127, 999}) {
    Md5 md5(kernel_->run);
    for (std::size_t at = 0; at < data.size(); at += piece) {
      md5.Update(std::span(data).subspan(at, std::min(piece, data.size() - at)));
    }
    EXPECT_EQ(HexOf(md5.Final()), whole) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, SingleKernelTest, testing::ValuesIn(kSingleKernels),
                         [](const testing::TestParamInfo<const char*>& p) { return p.param; });
INSTANTIATE_TEST_SUITE_P(Kernels, FastKernelTest, testing::ValuesIn(std::span(kSingleKernels).subspan(1)),
                         [](const testing::TestParamInfo<const char*>& p) { return p.param; });

class LaneKernelTest : public KernelTest<kernels::Compress8, kernels::LaneKernels> {
 protected:
  // Hashes the messages through the lanes, in this order, and checks every digest against
  // the portable single stream.
  void ExpectDigests(const std::vector<std::vector<std::byte>>& messages) {
    alignas(64) static std::array<std::byte, Md5Lanes::kLanes * Md5Lanes::kSlotSize> slots;
    std::map<std::size_t, std::string> got;
    Md5Lanes lanes(slots, [&](std::size_t tag, const Md5Digest& digest) {
      EXPECT_TRUE(got.emplace(tag, HexOf(digest)).second) << "twice: " << tag;
    }, kernel_->run);
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const std::span<std::byte, Md5Lanes::kSlotSize> slot = lanes.NextSlot();
      std::ranges::copy(messages[i], slot.begin());
      lanes.Add(messages[i].size(), i);
    }
    lanes.Flush();
    ASSERT_EQ(got.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      ASSERT_EQ(got[i], HexOf(kernels::CompressPortable, messages[i]))
          << "message " << i << " of " << messages[i].size() << " bytes";
    }
  }
};

TEST_P(LaneKernelTest, EveryLengthUpToASlot) {
  std::mt19937 rng(1);
  std::vector<std::vector<std::byte>> messages;
  for (std::size_t n = 0; n <= 300; ++n) messages.push_back(RandomBytes(n, rng));
  for (std::size_t n = Md5Lanes::kSlotSize - 130; n <= Md5Lanes::kSlotSize; ++n) {
    messages.push_back(RandomBytes(n, rng));
  }
  ExpectDigests(messages);
}

TEST_P(LaneKernelTest, LanesOfUnequalLength) {
  std::mt19937 rng(2);
  const struct {
    const char* name;
    std::vector<std::size_t> sizes;
  } kMixes[] = {
      {"one lane only", {4096}},
      {"empty messages", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"one long among short ones", {4096, 1, 2, 3, 55, 56, 63, 64, 65, 119, 120, 0, 4000}},
      {"lanes ending while others go on", {10, 4096, 200, 3000, 64, 4095, 1000, 128, 0, 4096,
                                           9, 2048, 56, 57, 4033, 777, 1, 3333}},
  };
  for (const auto& mix : kMixes) {
    SCOPED_TRACE(mix.name);
    std::vector<std::vector<std::byte>> messages;
    for (std::size_t n : mix.sizes) messages.push_back(RandomBytes(n, rng));
    ExpectDigests(messages);
  }
  std::uniform_int_distribution<std::size_t> size(0, Md5Lanes::kSlotSize);
  std::vector<std::vector<std::byte>> messages;
  for (int i = 0; i < 500; ++i) messages.push_back(RandomBytes(size(rng), rng));
  ExpectDigests(messages);
}

INSTANTIATE_TEST_SUITE_P(Kernels, LaneKernelTest, testing::ValuesIn(kLaneKernels),
                         [](const testing::TestParamInfo<const char*>& p) { return p.param; });

// What the tool runs: the kernels chosen for this CPU, through the entries the walk uses.
// Their names go to the log, so that it tells which were tested here.
TEST(Kernels, ChosenOnesDigestCorrectly) {
  std::printf("single stream: %s; lanes: %s\n", kernels::BestSingleName(), kernels::BestLanesName());
  std::mt19937 rng(3);
  alignas(64) static std::array<std::byte, Md5Lanes::kLanes * Md5Lanes::kSlotSize> slots;
  std::map<std::size_t, std::string> from_lanes;
  Md5Lanes lanes(slots, [&](std::size_t tag, const Md5Digest& digest) {
    from_lanes[tag] = HexOf(digest);
  });
  std::vector<std::vector<std::byte>> messages;
  for (std::size_t n : {0, 1, 55, 56, 64, 4096}) messages.push_back(RandomBytes(n, rng));
  for (std::size_t i = 0; i < messages.size(); ++i) {
    std::ranges::copy(messages[i], lanes.NextSlot().begin());
    lanes.Add(messages[i].size(), i);
  }
  lanes.Flush();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    Md5 md5;  // the single stream the walk uses
    md5.Update(messages[i]);
    const std::string expected = HexOf(kernels::CompressPortable, messages[i]);
    EXPECT_EQ(HexOf(md5.Final()), expected) << messages[i].size() << " bytes";
    EXPECT_EQ(from_lanes[i], expected) << messages[i].size() << " bytes";
  }
}

}  // namespace
}  // namespace digest
