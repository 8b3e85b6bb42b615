// SPDX-License-Identifier: GPL-3.0-or-later
#include "blockmemory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

void *BlockMemory::takeZeroed(std::size_t bytes) const
{
    // Fresh anonymous pages already read as zero, so a mapped block needs no memset.
    if (isMapped(bytes))
        return takeMapped(bytes);
    if (!allocate)
        return std::calloc(bytes, 1);
    void *block = allocate(bytes);
    if (block)
        std::memset(block, 0, bytes);
    return block;
}

void *BlockMemory::takeForWriting(std::size_t bytes) const
{
    if (!isMapped(bytes))
        return takeFromHeap(bytes);
    void *block = takeMapped(bytes);
    if (!block)
        return nullptr;
    // This comes before the pages are populated, so that their faults can already bring in huge
    // pages; a refusal is ignored, as the block works without them.
    madvise(block, bytes, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    // Where the system has no such advice, the pages come with the writes all the same.
    madvise(block, bytes, MADV_POPULATE_WRITE);
#endif
    return block;
}

// `bytes` must be the size the block was taken with, since it decides between munmap() and free();
// a block from `allocate` must therefore be one that free() accepts.
void BlockMemory::release(void *block, std::size_t bytes) const
{
    if (!block)
        return;
    if (isMapped(bytes))
        munmap(block, bytes);
    else
        std::free(block);
}

void *BlockMemory::takeFromHeap(std::size_t bytes) const
{
    return allocate ? allocate(bytes) : std::malloc(bytes);
}

void BlockMemory::releaseFromHeap(void *block)
{
    std::free(block);
}

void *BlockMemory::takeMapped(std::size_t bytes)
{
    void *block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap() reports failure as MAP_FAILED, which is not null, while the callers test for null.
    return block == MAP_FAILED ? nullptr : block;
}
