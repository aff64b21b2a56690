// Boost.JSON's implementation, compiled once for the whole library: Debian's static archive is
// not position-independent, so the shared library can't link it.
#include <boost/json/src.hpp>
