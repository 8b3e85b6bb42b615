// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef BLOCKMEMORY_H
#define BLOCKMEMORY_H

#include <cstddef>

// Where large blocks of memory come from: the renderer's marks and resumed points, the worker's
// image buffers. A block smaller than a huge page comes from the heap, where the next block of
// about its size, as a window resized step by step asks for, finds its pages at hand. A larger
// one is a fresh mapping: it reads as zero, takes its pages only where it is written, goes back
// to the system when it is released, and fails here when it does not fit instead of eating into
// what the heap keeps for other uses. Given an allocator, every block comes from it instead,
// whatever its size, and goes back with std::free().
class BlockMemory
{
public:
    // Memory of `bytes`, released with std::free(); null when it cannot be had.
    using Allocate = void *(*)(std::size_t bytes);

    static constexpr std::size_t SmallestMapping = std::size_t(2) << 20;

    explicit BlockMemory(Allocate allocate = nullptr) : allocate(allocate) { }

    // A block that reads as zero: a fresh mapping is zero already, the others are cleared.
    void *takeZeroed(std::size_t bytes) const;
    // A block that is written in full at once, as an image buffer is: a mapping is taken in huge
    // pages where the system has them, and all its pages in one call rather than a fault per
    // page.
    void *takeForWriting(std::size_t bytes) const;
    // Gives back a block of either of the two above, of the size it was taken with.
    void release(void *block, std::size_t bytes) const;
    bool isMapped(std::size_t bytes) const { return !allocate && bytes >= SmallestMapping; }

    // A block from the heap (or the allocator) whatever its size, not cleared, whose pages come
    // with use; given back with releaseFromHeap().
    void *takeFromHeap(std::size_t bytes) const;
    static void releaseFromHeap(void *block);

private:
    static void *takeMapped(std::size_t bytes);

    Allocate allocate; // null: the system's heap, or mappings
};

#endif // BLOCKMEMORY_H
