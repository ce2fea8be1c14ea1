// MD5 (RFC 1321): one message fed in pieces (Md5), or many small ones side by side (Md5Lanes).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "digest/kernels.h"

namespace digest {

using Md5Digest = std::array<std::uint8_t, 16>;

// The digest as 32 lowercase hexadecimal digits.
using Md5Hex = std::array<char, 32>;
Md5Hex ToHex(const Md5Digest& digest);

// The digest of a message whose last chaining value is a, b, c, d.
Md5Digest DigestOf(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d);

// Md5 m; m.Update(...)...; m.Final().
class Md5 {
 public:
  Md5() : Md5(kernels::BestSingle()) {}
  explicit Md5(kernels::Compress compress) : compress_(compress) {}
  // Goes on from a chaining value reached after `length` bytes, a multiple of 64.
  Md5(const std::uint32_t state[4], std::uint64_t length, kernels::Compress compress = kernels::BestSingle())
      : compress_(compress), state_{state[0], state[1], state[2], state[3]}, length_(length) {}
  void Update(std::span<const std::byte> data);
  // Ends the computation; the object must not be updated afterwards.
  Md5Digest Final();

 private:
  kernels::Compress compress_;
  std::uint32_t state_[4] = {kernels::kInit[0], kernels::kInit[1], kernels::kInit[2],
                             kernels::kInit[3]};
  std::uint64_t length_ = 0;  // bytes fed so far
  std::array<std::byte, 64> block_{};
};

// Many messages side by side in the lanes of one kernel, each fed in pieces as it is read: a
// lane takes a message (Start), is fed its bytes (Feed, the last piece saying so), and hands
// its digest to `done` once the kernel has run through it. A lane whose message ends takes
// the next at once, so messages of any length, side by side, waste little.
class Md5Lanes {
 public:
  using Done = std::function<void(std::size_t tag, const Md5Digest& digest)>;

  explicit Md5Lanes(Done done) : Md5Lanes(std::move(done), kernels::BestLanes()) {}
  Md5Lanes(Done done, const kernels::LaneKernel& kernel);

  std::size_t lanes() const { return kernel_.lanes; }
  // Lanes that hold a message.
  std::size_t busy() const { return busy_; }
  // A lane without a message, if there is one.
  std::optional<std::size_t> FreeLane() const {
    const auto free = static_cast<std::size_t>(std::countr_one(busy_lanes_));
    if (free >= kernel_.lanes) return std::nullopt;
    return free;
  }

  // The lane takes a new message.
  void Start(std::size_t lane, std::size_t tag);
  // More of the lane's message. The bytes stay where they are, unchanged, until the lane is
  // hungry again or its digest is done.
  void Feed(std::size_t lane, std::span<const std::byte> bytes, bool last);
  // A whole message, the first `size` bytes of `room`, padded where it is: room must hold
  // at least PaddedSize(size) bytes, unchanged (but for the padding) until the digest is done.
  void FeedWhole(std::size_t lane, std::span<std::byte> room, std::size_t size);
  static std::size_t PaddedSize(std::size_t size) { return (size + 8) / 64 * 64 + 64; }
  // Whether the lane holds a message and has hashed all it was fed, the end not among it.
  bool Hungry(std::size_t lane) const {
    const Lane& l = lanes_[lane];
    return l.busy && !l.last && !Pending(l);
  }
  // A bit for each lane that holds a message whose end was not fed yet.
  std::uint32_t unended() const { return unended_lanes_; }
  // Runs the kernel once, as far as the shortest run of bytes that a lane holds; a hungry
  // lane waits. Digests done are handed on.
  void Step();
  // Whether some lane holds bytes to hash.
  bool Runnable() const {
    for (std::uint32_t each = busy_lanes_; each != 0; each &= each - 1) {
      if (Pending(lanes_[static_cast<std::size_t>(std::countr_zero(each))])) return true;
    }
    return false;
  }
  // Takes the lane's message out of the lanes, with all it was fed (its end too), to go on as
  // one stream; not once the padding of its end is under way (a block from done).
  bool Detachable(std::size_t lane) const;
  Md5 Detach(std::size_t lane);

 private:
  struct Run {
    const std::byte* at = nullptr;
    std::size_t blocks = 0;
  };
  struct Lane {
    bool busy = false;
    bool last = false;  // the end was fed
    bool in_place = false;  // padded where it lies
    std::size_t tag = 0;
    std::uint64_t length = 0;  // bytes fed
    // What is left to hash, in order: a block completed from carry, whole blocks of the
    // bytes fed, the padded end.
    std::array<Run, 3> runs;
    std::size_t run = 0;  // the run under way
    std::size_t carried = 0;  // in carry, or once the end was fed, in tail
    alignas(64) std::array<std::byte, 64> carry;  // bytes after the last whole block
    alignas(64) std::array<std::byte, 64> joined;  // carry made whole by the next bytes
    alignas(64) std::array<std::byte, 128> tail;   // the end, padded
  };

  bool Pending(const Lane& lane) const { return lane.run < lane.runs.size() && lane.runs[lane.run].blocks != 0; }
  void Advance(Lane& lane);

  Done done_;
  kernels::LaneKernel kernel_;
  kernels::LaneState state_{};
  std::array<Lane, kernels::kMaxLanes> lanes_;
  std::size_t busy_ = 0;
  std::uint32_t busy_lanes_ = 0;     // a bit for each
  std::uint32_t unended_lanes_ = 0;  // a bit for each
};

}  // namespace digest
