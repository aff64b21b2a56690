#pragma once

// Marks the SDK's public API. The library is built with hidden visibility, so only what carries
// ZEM_EXPORT is visible to a host.
#define ZEM_EXPORT __attribute__((visibility("default")))
