/*
 * Defines the C allocation functions for the whole process: each allocating call passes through a
 * shared counter, then goes on to glibc's allocator. The flag and the count are plain globals
 * without locking, so count only while a single thread allocates.
 */
#include "tests/support/allocation_counter.h"

#include <cstdlib>
#include <new>

// glibc's own allocator, under the names it exports for those who replace
// malloc.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {
bool counting = false;
std::size_t counted = 0;

void note() {
  // Runs before the request is served, so a failed allocation counts too, and a realloc counts
  // once even if the block stays in place.
  if (counting) ++counted;
}
}  // namespace

namespace allocations {

void startCounting() {
  counted = 0;
  counting = true;
}

std::size_t stopCounting() {
  counting = false;
  return counted;
}

}  // namespace allocations

extern "C" {

void* malloc(std::size_t size) {
  note();
  // Calling malloc here would re-enter this function without end.
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  note();
  return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) {
  note();
  return __libc_realloc(block, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  note();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  note();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
  note();
  *result = __libc_memalign(alignment, size);
  return *result != nullptr ? 0 : 12 /* ENOMEM */;
}

void free(void* block) { __libc_free(block); }

}  // extern "C"
