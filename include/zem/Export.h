#pragma once

// Marks the SDK's public API. The shared library is built with hidden visibility, so only what
// carries ZEM_EXPORT is visible to a host.
#if defined(ZEM_STATIC_DEFINE)
#define ZEM_EXPORT
#else
#define ZEM_EXPORT __attribute__((visibility("default")))
#endif
