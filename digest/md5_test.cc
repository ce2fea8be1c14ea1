/*
 * Checks the MD5 kernels, one stream or many lanes at a time, against known digests and against
 * the portable kernel. Most tests take a kernel's name as their parameter, and SetUp turns it into
 * a kernel or skips the test. The lane tests go through ExpectDigests, which plays the part of a
 * reader: it starts messages in free lanes, feeds hungry ones, steps until no lane is busy, and
 * then compares every digest with the portable single stream.
 */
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
const char* const kLaneKernels[] = {"portable", "avx2", "avx512", "avx512x16", "avx512x32"};

// The result points into the storage behind the span rather than to a copy, and is null where no
// kernel has the name.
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
    // Only a kernel reported as missing is skipped. A name that is in neither list goes on to the
    // assertion, so a misspelled or dropped kernel fails instead of passing for a skipped one.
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
  // The 62-byte input fills its block too far for the length, so the padding runs into a second
  // one; the 80-byte input has a whole block before the padded one.
  for (const auto& c : kCases) {
    EXPECT_EQ(HexOf(kernel_->run, std::as_bytes(std::span(c.input))), c.digest)
        << '"' << c.input << '"';
  }
}

// The portable kernel is the reference (and md5_openssl_test checks it against OpenSSL).
class FastKernelTest : public SingleKernelTest {};

TEST_P(FastKernelTest, MatchesThePortableKernel) {
  std::mt19937 rng(20261215);
  // One Update hands the kernel all whole blocks in one call: 300 bytes give it 4 blocks, and the
  // 44 bytes left over are padded into a fifth. This covers the kernel's loop over blocks as well
  // as single ones.
  for (std::size_t n : DifferentialLengths()) {
    const std::vector<std::byte> data = RandomBytes(n, rng);
    ASSERT_EQ(HexOf(kernel_->run, data), HexOf(kernels::CompressPortable, data)) << n << " bytes";
  }
}

TEST_P(SingleKernelTest, PiecewiseUpdatesMatchOneUpdate) {
  std::mt19937 rng(7);
  const std::vector<std::byte> data = RandomBytes(1000, rng);
  const std::string whole = HexOf(kernel_->run, data);
  // Pieces of 64 go to the kernel straight from data, up to the last 40 bytes. Pieces of 63 and 65
  // shift the fill of block_ by one byte with each call, so it is topped up from many offsets.
  // Pieces of 999 leave a single byte for the second call.
  for (std::size_t piece : {1, 3, 63, 64, 65, 127, 999}) {
    Md5 md5(kernel_->run);
    for (std::size_t at = 0; at < data.size(); at += piece) {
      md5.Update(std::span(data).subspan(at, std::min(piece, data.size() - at)));
    }
    EXPECT_EQ(HexOf(md5.Final()), whole) << "pieces of " << piece;
  }
}

// The name becomes part of the test's name, where GoogleTest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Kernels, SingleKernelTest, testing::ValuesIn(kSingleKernels),
                         [](const testing::TestParamInfo<const char*>& p) { return p.param; });
// Leaves out the first entry, the portable kernel, which would be compared with itself.
INSTANTIATE_TEST_SUITE_P(Kernels, FastKernelTest, testing::ValuesIn(std::span(kSingleKernels).subspan(1)),
                         [](const testing::TestParamInfo<const char*>& p) { return p.param; });

const kernels::LaneKernel* FindLanes(std::string_view name) {
  auto it = std::ranges::find(kernels::LaneKernels(), name, &kernels::LaneKernel::name);
  return it == kernels::LaneKernels().end() ? nullptr : &*it;
}

class LaneKernelTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    kernel_ = FindLanes(GetParam());
    if (kernel_ == nullptr && IsMissing(GetParam())) {
      GTEST_SKIP() << "this CPU lacks what the " << GetParam() << " kernel needs";
    }
    ASSERT_NE(kernel_, nullptr) << "no kernel " << GetParam();
  }

  // Hashes the messages through the lanes, in this order, each fed in pieces of the sizes
  // `piece` gives (0: whole), and checks every digest against the portable single stream.
  // `detach_after`: from that many messages on, a lane left alone goes on as one stream.
  void ExpectDigests(const std::vector<std::vector<std::byte>>& messages, std::size_t (*piece)(std::size_t) = nullptr) {
    // Keyed by tag, which is the message's index in messages; emplace refuses a second digest for
    // the same one.
    std::map<std::size_t, std::string> got;
    struct Fed {
      std::size_t message = 0;
      std::size_t at = 0;
      bool holding = false;  // a message not done yet
    };
    // One entry for each lane, at the lane's own index; the search for a lone lane below relies on
    // that to get the lane's number.
    std::vector<Fed> fed(kernel_->lanes);
    Md5Lanes lanes([&](std::size_t tag, const Md5Digest& digest) {
      EXPECT_TRUE(got.emplace(tag, HexOf(digest)).second) << "twice: " << tag;
      // The callback gets the tag but not the lane, so the lane is found by its message. holding
      // must be cleared here, or the search for a lone lane could pick one that is already done.
      for (Fed& f : fed) {
        if (f.holding && f.message == tag) f.holding = false;
      }
    }, *kernel_);
    std::size_t next = 0;
    // Feeds the lane its next piece, or all that is left.
    auto feed = [&](std::size_t lane) {
      const std::vector<std::byte>& m = messages[fed[lane].message];
      std::size_t n = m.size() - fed[lane].at;
      if (piece) n = std::min(n, piece(fed[lane].at));
      // An empty message gives n = 0 and is marked as the last piece at once. A message of 4097
      // bytes in pieces of 4096 is fed twice, and only the single byte of the second piece carries
      // the end.
      lanes.Feed(lane, std::span(m).subspan(fed[lane].at, n), fed[lane].at + n == m.size());
      fed[lane].at += n;
    };
    for (;;) {
      while (next < messages.size()) {
        const auto lane = lanes.FreeLane();
        if (!lane) break;
        lanes.Start(*lane, next);
        fed[*lane] = {next++, 0, true};
        feed(*lane);
      }
      // Each hungry lane gets one piece a round. If that still completes no block, the lane waits
      // out the Step and is fed again in the next round.
      for (std::size_t lane = 0; lane < lanes.lanes(); ++lane) {
        if (lanes.Hungry(lane)) feed(lane);
      }
      if (lanes.busy() == 0) break;
      if (next == messages.size() && lanes.busy() == 1) {
        // Alone, its end not fed yet: on as one stream.
        const auto alone = std::ranges::find_if(fed, [&](const Fed& f) {
          return f.holding && f.at < messages[f.message].size();
        });
        // A lone lane whose end was fed is not found here and is left to Step. Otherwise at is the
        // count of bytes the lane was given, so the stream goes on from exactly there.
        if (alone != fed.end()) {
          Md5 md5 = lanes.Detach(static_cast<std::size_t>(alone - fed.begin()));
          md5.Update(std::span(messages[alone->message]).subspan(alone->at));
          // A detached message has left the lanes, so its digest is entered here and not by the
          // callback.
          got.emplace(alone->message, HexOf(md5.Final()));
          alone->holding = false;
          continue;
        }
      }
      lanes.Step();
    }
    // Counted before the loop, because got[i] would add an empty string for a message that never
    // finished.
    ASSERT_EQ(got.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      ASSERT_EQ(got[i], HexOf(kernels::CompressPortable, messages[i]))
          << "message " << i << " of " << messages[i].size() << " bytes";
    }
  }

  const kernels::LaneKernel* kernel_ = nullptr;
};

TEST_P(LaneKernelTest, EveryLengthClassWholeAndInPieces) {
  std::mt19937 rng(1);
  std::vector<std::vector<std::byte>> messages;
  for (std::size_t n = 0; n <= 200; ++n) messages.push_back(RandomBytes(n, rng));
  for (std::size_t n : {4095, 4096, 4097, 65535, 65536, 65537, 300000}) messages.push_back(RandomBytes(n, rng));
  // Fed whole, each message has its end in its first piece, so nothing is detached in this call;
  // the two in pieces below can get there.
  ExpectDigests(messages);
  ExpectDigests(messages, [](std::size_t) -> std::size_t { return 4096; });
  // The offsets make the pieces run 1000, 37, 37, 1000 and so on. After 1037 bytes there are 16
  // whole blocks and after 1074 still 16, so some pieces complete no block and only add to the
  // carried bytes.
  ExpectDigests(messages, [](std::size_t at) -> std::size_t { return at % 3 == 0 ? 1000 : 37; });
}

TEST_P(LaneKernelTest, LanesOfUnequalLength) {
  std::mt19937 rng(2);
  const struct {
    const char* name;
    std::vector<std::size_t> sizes;
  } kMixes[] = {
      {"one lane only", {100000}},
      {"empty messages", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"one long among short ones", {200000, 1, 2, 3, 55, 56, 63, 64, 65, 119, 120, 0, 4000}},
      {"lanes ending in the same step", std::vector<std::size_t>(40, 4096)},
      {"lanes ending while others go on", {10, 4096, 200, 3000, 64, 4095, 1000, 128, 0, 4096,
                                           9, 2048, 56, 57, 4033, 777, 1, 3333, 70000, 5}},
  };
  for (const auto& mix : kMixes) {
    SCOPED_TRACE(mix.name);
    std::vector<std::vector<std::byte>> messages;
    for (std::size_t n : mix.sizes) messages.push_back(RandomBytes(n, rng));
    // Messages of up to 8192 bytes are fed in one piece, and only the three longest need more. The
    // single message of 100000 bytes is detached after its first piece, before any Step.
    ExpectDigests(messages, [](std::size_t) -> std::size_t { return 8192; });
  }
  std::uniform_int_distribution<std::size_t> size(0, 20000);
  std::vector<std::vector<std::byte>> messages;
  for (int i = 0; i < 300; ++i) messages.push_back(RandomBytes(size(rng), rng));
  ExpectDigests(messages, [](std::size_t) -> std::size_t { return 3000; });
}

// A lane without a message keeps its chaining value while the others run.
TEST_P(LaneKernelTest, LanesLeftOutKeepTheirState) {
  std::mt19937 rng(4);
  const std::vector<std::byte> data = RandomBytes(64 * 3 * kernels::kMaxLanes, rng);
  const std::byte* in[kernels::kMaxLanes];
  for (std::size_t i = 0; i < kernels::kMaxLanes; ++i) in[i] = data.data() + 64 * 3 * i;
  kernels::LaneState state{};
  for (int w = 0; w < 4; ++w) {
    // Random values instead of kInit, which is the same in every lane and would hide lanes that
    // were mixed up.
    for (std::size_t i = 0; i < kernels::kMaxLanes; ++i) state.words[w][i] = static_cast<std::uint32_t>(rng());
  }
  const kernels::LaneState before = state;
  // With 8 lanes the mask is 0x5a: lanes 1, 3, 4 and 6 run while 0, 2, 5 and 7 stay out. A shift
  // by 32 is undefined for a 32-bit value, so 32 lanes get their full mask separately.
  const std::uint32_t active = 0x5a5a5a5au & (kernel_->lanes == 32 ? ~0u : (1u << kernel_->lanes) - 1);
  // The lanes left out have real data in `in` too, so a kernel that took them along would change
  // their state and be caught below.
  kernel_->run(state, in, 3, active);
  for (std::size_t i = 0; i < kernel_->lanes; ++i) {
    std::uint32_t expected[4] = {before.words[0][i], before.words[1][i], before.words[2][i], before.words[3][i]};
    if (active >> i & 1) kernels::CompressPortable(expected, in[i], 3);
    for (int w = 0; w < 4; ++w) EXPECT_EQ(state.words[w][i], expected[w]) << "lane " << i << ", word " << w;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, LaneKernelTest, testing::ValuesIn(kLaneKernels),
                         [](const testing::TestParamInfo<const char*>& p) { return p.param; });

// What the tool runs: the kernels chosen for this CPU. Their names go to the log, so that it
// tells which were tested here.
TEST(Kernels, ChosenOnesDigestCorrectly) {
  std::printf("single stream: %s; lanes: %s\n", kernels::BestSingleName(), kernels::BestLanes().name);
  std::mt19937 rng(3);
  // 55 bytes are the most that fit one block with their padding; 56 need a second.
  for (std::size_t n : {0, 1, 55, 56, 64, 4096, 100000}) {
    const std::vector<std::byte> message = RandomBytes(n, rng);
    Md5 md5;  // the single stream the walk uses
    md5.Update(message);
    EXPECT_EQ(HexOf(md5.Final()), HexOf(kernels::CompressPortable, message)) << n << " bytes";
    std::string from_lanes;
    Md5Lanes lanes([&](std::size_t, const Md5Digest& digest) { from_lanes = HexOf(digest); });
    // Nothing was started in these lanes yet, so lane 0 is free.
    lanes.Start(0, 0);
    // The bytes are not to change or go away before the digest is done, so message has to outlive
    // the loop below.
    lanes.Feed(0, message, true);
    while (lanes.busy() != 0) lanes.Step();
    EXPECT_EQ(from_lanes, HexOf(kernels::CompressPortable, message)) << n << " bytes";
  }
}

}  // namespace
}  // namespace digest
