#include "platform/nbos_memory.h"

#include <malloc.h>
#include <string.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

void* nbos_tagged_alloc(size_t size, const char* tag) {
  if (size == 0 || static_cast<int32_t>(static_cast<uint32_t>(size)) < 0 ||
      size > SIZE_MAX - NBOS_TAG_LEN) {
    return nullptr;
  }
  auto* block = static_cast<char*>(malloc(size + NBOS_TAG_LEN));
  if (block == nullptr) {
    return nullptr;
  }
  memset(block, 0, NBOS_TAG_LEN);
  if (tag != nullptr) {
    memcpy(block, tag, strnlen(tag, NBOS_TAG_LEN));
  }
  return block + NBOS_TAG_LEN;
}

void nbos_tagged_free(void** p) {
  if (p == nullptr || *p == nullptr) {
    return;
  }
  // Tagged blocks carry request texts and vault replies (tickets, passwords): the whole block,
  // as large as the allocator made it, is zeroed before it goes back.
  char* block = static_cast<char*>(*p) - NBOS_TAG_LEN;
  explicit_bzero(block, malloc_usable_size(block));
  free(block);
  *p = nullptr;
}

void nbos_free(void* p) { free(p); }
