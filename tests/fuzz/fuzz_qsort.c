// The fuzz targets' qsort (fuzz/qsort.c) under a name of its own, so that the tests call it beside
// the C library's.
#define qsort fuzz_qsort
#include "../../fuzz/qsort.c"
