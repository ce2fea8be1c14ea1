#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "digest/md5.h"

namespace digest {

Md5Lanes::Md5Lanes(Slots slots, Done done, kernels::Compress8 kernel)
    : slots_(slots), done_(std::move(done)), kernel_(kernel) {}

std::span<std::byte, Md5Lanes::kSlotSize> Md5Lanes::NextSlot() {
  for (;;) {
    for (std::size_t i = 0; i < kLanes; ++i) {
      if (!lanes_[i].busy) {
        filling_ = i;
        return slots_.subspan(i * kSlotSize).first<kSlotSize>();
      }
    }
    Step();
  }
}

void Md5Lanes::Add(std::size_t size, std::size_t tag) {
  assert(size <= kSlotSize && !lanes_[filling_].busy);
  Lane& lane = lanes_[filling_];
  const std::byte* const message = slots_.data() + filling_ * kSlotSize;
  const std::size_t whole = size / 64;
  const std::size_t rest = size % 64;

  // The bytes after the last whole block, 0x80, zeros, and the length in bits.
  lane.tail.fill(std::byte{0});
  std::memcpy(lane.tail.data(), message + 64 * whole, rest);
  lane.tail[rest] = std::byte{0x80};
  lane.tail_blocks = rest < 56 ? 1 : 2;
  const std::uint64_t bits = std::uint64_t{size} * 8;
  for (int i = 0; i < 8; ++i) lane.tail[64 * lane.tail_blocks - 8 + i] = std::byte(bits >> (8 * i));

  lane.busy = true;
  lane.tag = tag;
  lane.next = message;
  lane.left = whole;
  if (whole == 0) {
    lane.next = lane.tail.data();
    lane.left = std::exchange(lane.tail_blocks, 0);
  }
  for (int w = 0; w < 4; ++w) state_.words[w][filling_] = kernels::kInit[w];
}

void Md5Lanes::Flush() {
  while (std::ranges::any_of(lanes_, &Lane::busy)) Step();
}

void Md5Lanes::Step() {
  unsigned active = 0;
  std::size_t blocks = kSlotSize / 64;
  const std::byte* in[kLanes];
  for (std::size_t i = 0; i < kLanes; ++i) {
    const Lane& lane = lanes_[i];
    if (lane.busy) {
      active |= 1u << i;
      blocks = std::min(blocks, lane.left);
      in[i] = lane.next;
    } else {
      in[i] = slots_.data() + i * kSlotSize;  // readable for any run; what comes out is unused
    }
  }
  if (active == 0) return;
  kernel_(state_, in, blocks, active);

  for (std::size_t i = 0; i < kLanes; ++i) {
    Lane& lane = lanes_[i];
    if (!lane.busy) continue;
    lane.next += 64 * blocks;
    lane.left -= blocks;
    if (lane.left != 0) continue;
    if (lane.tail_blocks != 0) {
      lane.next = lane.tail.data();
      lane.left = std::exchange(lane.tail_blocks, 0);
      continue;
    }
    lane.busy = false;
    const auto& w = state_.words;
    done_(lane.tag, DigestOf(w[0][i], w[1][i], w[2][i], w[3][i]));
  }
}

}  // namespace digest
