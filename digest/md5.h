// MD5 (RFC 1321): one message fed in pieces (Md5), or many small ones side by side (Md5Lanes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// Digests of small messages, eight at a time in the lanes of one kernel. Each message sits
// in a slot of the buffer given, from NextSlot until its digest is done. A lane whose
// message ends takes the next one at once, so messages of unequal length waste little.
class Md5Lanes {
 public:
  static constexpr std::size_t kLanes = kernels::kLanes;
  static constexpr std::size_t kSlotSize = 4096;
  using Slots = std::span<std::byte, kLanes * kSlotSize>;
  // Called with a message's tag and digest once it is done.
  using Done = std::function<void(std::size_t tag, const Md5Digest& digest)>;

  Md5Lanes(Slots slots, Done done) : Md5Lanes(slots, std::move(done), kernels::BestLanes()) {}
  Md5Lanes(Slots slots, Done done, kernels::Compress8 kernel);

  // A free slot for the next message; hashes what it must to free one.
  std::span<std::byte, kSlotSize> NextSlot();
  // The first `size` bytes of the slot that NextSlot gave last are a message.
  void Add(std::size_t size, std::size_t tag);
  // Hashes every message added so far.
  void Flush();

 private:
  struct Lane {
    bool busy = false;
    std::size_t tag = 0;
    const std::byte* next = nullptr;  // the next block to hash
    std::size_t left = 0;             // blocks from next on
    std::size_t tail_blocks = 0;      // blocks in tail after those
    alignas(64) std::array<std::byte, 128> tail;  // the last part of the message, padded
  };

  // Runs the kernel until a lane reaches the end of its slot or of its message.
  void Step();

  Slots slots_;
  Done done_;
  kernels::Compress8 kernel_;
  kernels::LaneState state_;
  std::array<Lane, kLanes> lanes_;
  std::size_t filling_ = 0;  // the lane whose slot NextSlot gave
};

}  // namespace digest
