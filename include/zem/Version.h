#pragma once

#include "zem/Export.h"

extern "C" {
// The library's version number, 1.0.
ZEM_EXPORT extern const double zemSdkWrapperVersionNumber;
// The library's version text, ending with a line feed.
ZEM_EXPORT extern const unsigned char zemSdkWrapperVersionString[];
}
