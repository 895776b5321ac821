#pragma once

// The heap allocator the LZMA SDK's decoder and encoder take. Debian's SDK
// sources leave out the SDK's own Alloc.c, so this stands in for its g_Alloc.
// Allocation failure shows as a null pointer, which the SDK turns into
// SZ_ERROR_MEM.

#include "Types.h"

class LzmaAllocator {
public:
    // Shared and stateless; the SDK wants a non-const pointer.
    static ISzAlloc* defaultAllocator();
};
