/*
 * Declares, with C linkage, the functions through which lwIP's C sources reach the engine's random
 * source and allocator, and defines macros that discard lwIP's diagnostics and end the process on
 * a failed assertion.
 */
#pragma once
// Platform glue lwIP asks for: diagnostics, assertions and its random source.

#include <stdio.h>
#include <stdlib.h>

#ifdef __cplusplus
extern "C" {
#endif
unsigned int orlix_lwip_rand(void);
void* orlix_lwip_malloc(size_t size);
void* orlix_lwip_calloc(size_t count, size_t size);
void orlix_lwip_free(void* block);
#ifdef __cplusplus
}
#endif

#define LWIP_RAND() ((u32_t)orlix_lwip_rand())
#define LWIP_PLATFORM_DIAG(x) \
  do {                        \
  } while (0)
// Does not return: lwIP's state cannot be relied on after a failed assertion.
#define LWIP_PLATFORM_ASSERT(x)                                                    \
  do {                                                                             \
    fprintf(stderr, "lwip assertion \"%s\" failed at %s:%d\n", x, __FILE__, __LINE__); \
    abort();                                                                       \
  } while (0)
