#include "core/owned_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using vshuffle::OwnedBuffer;

// 2^60 bytes: more than any machine maps, small enough not to overflow the byte count.
constexpr size_t kImpossibleElements = size_t{1} << 58;

TEST(OwnedBuffer, AFailedAllocationIsAnErrorNamingWhatAndHowMuch) {
  auto huge = OwnedBuffer<uint32_t>::with_capacity(kImpossibleElements, "a copy of the index list");
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().status, vshuffle::Status::GenericFailure);
  EXPECT_EQ(huge.error().reason, "Could not allocate 1152921504606846976 bytes for a copy of the index list");

  // A byte count that does not fit in size_t fails the same way instead of wrapping to a small block.
  auto wrapped = OwnedBuffer<uint32_t>::with_capacity(SIZE_MAX / 2, "the selected indices");
  ASSERT_FALSE(wrapped.ok());
  EXPECT_EQ(wrapped.error().status, vshuffle::Status::GenericFailure);
}

TEST(OwnedBuffer, GrowingKeepsTheElementsAndAFailedGrowthKeepsTheBuffer) {
  const std::vector<uint32_t> values = {7, 0, 0xffffffff, 42};
  auto copied = OwnedBuffer<uint32_t>::copy_of(std::span<const uint32_t>(values), "a list");
  ASSERT_TRUE(copied.ok());
  OwnedBuffer<uint32_t> buffer = std::move(copied).value();
  ASSERT_TRUE(buffer.grow_to(1000, "a list").ok());
  EXPECT_EQ(buffer, values);
  EXPECT_EQ(buffer.capacity(), 1000u);

  auto failed = buffer.grow_to(kImpossibleElements, "a list");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(buffer, values);
  EXPECT_EQ(buffer.capacity(), 1000u);

  // Handed over, the block leaves the buffer empty and is given back by its new owner.
  const auto released = buffer.release();
  EXPECT_EQ(released.size, values.size());
  EXPECT_EQ(released.bytes, 1000 * sizeof(uint32_t));
  EXPECT_TRUE(buffer.empty());
  vshuffle::memory::release(released.data, released.bytes);
}

// Copies of a megabyte and more are filled by several threads, each its own share of whole pages,
// with the unaligned head and tail done by the caller. All copies are kept until the end, so each
// one comes from memory the process has not touched yet, which is the case that takes the threads.
TEST(OwnedBuffer, LargeCopiesEqualTheirSourceAtEveryShareEdge) {
  constexpr size_t kMiB = (size_t{1} << 20) / sizeof(uint32_t);
  std::vector<uint32_t> source(4 * kMiB + 1031);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint32_t>(i * 2654435761u);
  std::vector<OwnedBuffer<uint32_t>> copies;
  for (const size_t offset : {size_t{0}, size_t{1}, size_t{1023}}) {
    for (const size_t size : {kMiB - 1, kMiB, kMiB + 1, 2 * kMiB + 3, 3 * kMiB + 1023, 4 * kMiB}) {
      const std::span<const uint32_t> part(source.data() + offset, size);
      auto copied = OwnedBuffer<uint32_t>::copy_of(part, "a list");
      ASSERT_TRUE(copied.ok());
      ASSERT_EQ(copied.value(), std::vector<uint32_t>(part.begin(), part.end()))
          << "size " << size << ", source offset " << offset;
      copies.push_back(std::move(copied).value());
    }
  }
}

}  // namespace
