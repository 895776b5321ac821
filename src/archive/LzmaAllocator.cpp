/*
 * Adapts malloc and free to the SDK's callback table.
 */
#include "archive/LzmaAllocator.h"

#include <cstdlib>

namespace {

void* allocate(void* /*allocator*/, size_t size)
{
    // malloc(0) may give null or a pointer; here it is always null.
    return size == 0 ? nullptr : std::malloc(size);
}

void release(void* /*allocator*/, void* address)
{
    std::free(address);
}

ISzAlloc gDefaultAllocator = {allocate, release};

} // namespace

ISzAlloc* LzmaAllocator::defaultAllocator()
{
    return &gDefaultAllocator;
}
