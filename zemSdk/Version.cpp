/*
 * Exports the SDK's version number and a version string with C linkage, so they can be read by
 * name.
 */
#include "zem/Version.h"

extern "C" {
const double zemSdkWrapperVersionNumber = ZEM_VERSION_NUMBER;
const unsigned char zemSdkWrapperVersionString[] =
    "@(#)PROGRAM:zemSdkWrapper  PROJECT:zemSdkWrapper-1\n";
}
