// Export marker for the run-time's public C entry points.
//
// korvanert exports exactly the names marked KRT_API; everything else is
// hidden. In the altivex build the same sources are compiled with every
// run-time symbol hidden, so that only the FMI functions are visible there.
#pragma once

#if defined(KRT_VARIANT_ALTIVEX)
#define KRT_API
#else
#define KRT_API __attribute__((visibility("default")))
#endif

// Length argument type of blank-padded texts in the by-reference convention.
using ftnlen = int;  // 32-bit, as the by-reference codes pass it
