#include "zem/Version.h"

extern "C" {
ZEM_EXPORT const double zemSdkWrapperVersionNumber = ZEM_VERSION_NUMBER;
ZEM_EXPORT const unsigned char zemSdkWrapperVersionString[] =
    "@(#)PROGRAM:zemSdkWrapper  PROJECT:zemSdkWrapper-1\n";
}
