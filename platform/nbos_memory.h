// Tagged heap blocks: a 16-byte header holding a tag text in front of the
// caller's bytes, so that a memory dump shows what a block is for.
//
//   void* p = nbos_tagged_alloc(n, "NOHEADER");
//   nbos_tagged_free(&p);  // p is null afterwards
#ifndef PLATFORM_NBOS_MEMORY_H_
#define PLATFORM_NBOS_MEMORY_H_

#include <cstddef>

inline constexpr size_t NBOS_TAG_LEN = 16;

// Returns size bytes after the tag header (the tag zero-filled to 16 bytes,
// or its first 16 bytes). Null for size 0, a size whose low 32 bits read as a
// negative number, or when memory fails.
void* nbos_tagged_alloc(size_t size, const char* tag);
// Zeroes and frees the block that *p came from, unless *p is null, and sets *p to null.
void nbos_tagged_free(void** p);
// Frees memory of the C library heap.
void nbos_free(void* p);

#endif  // PLATFORM_NBOS_MEMORY_H_
