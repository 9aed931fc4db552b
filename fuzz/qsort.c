// The fuzz targets' qsort, in place of the C library's (linked into the targets that reach libtiff
// only): an array that is in order but for some elements at its end gets those inserted, a binary
// search and a move each, after one comparison per element to find where the order ends, as long
// as the moves stay few; any other array goes to the C library's sort.
//
// libtiff keeps its table of known tags (about 170) sorted and sorts the whole of it again after
// each definition it adds: at every directory it reads (its own list of 153 is in order but for
// the last 47), for each codec's few tags and for every tag it does not know. Fuzz inputs are
// full of unknown tags, and the C library's merge sort of the table (about 650 comparisons, a heap
// buffer, and the sanitizer's own pass over the array before it) took a fifth of every run. It is
// a sort all the same, for every caller: the result is an ordering of the elements by `compare`,
// and qsort promises no order among equal ones.
#define _GNU_SOURCE // qsort_r
#include <stdlib.h>
#include <string.h>

// Without coverage of its own: where an insertion lands says nothing about the code under test.
#if defined(__clang__)
#define without_coverage __attribute__((no_sanitize("coverage")))
#else
#define without_coverage
#endif

// The elements moved at most by the insertions (those past the ordered start times the count),
// and the largest element inserted through the buffer on the stack; beyond either, the C library
// sorts.
enum { moves_at_most = 1 << 14, element_at_most = 64 };

without_coverage static int call_compare(const void *a, const void *b, void *compare)
{
    return ((int (*)(const void *, const void *))compare)(a, b);
}

without_coverage void qsort(void *base, size_t count, size_t size, int (*compare)(const void *, const void *))
{
    if (count < 2 || size == 0)
        return;
    char *const first = base;
    size_t ordered = 1;
    while (ordered < count && compare(first + (ordered - 1) * size, first + ordered * size) <= 0)
        ++ordered;
    if (size > element_at_most || count - ordered > moves_at_most / count) {
        qsort_r(base, count, size, call_compare, (void *)compare);
        return;
    }
    unsigned char element[element_at_most];
    for (; ordered < count; ++ordered) {
        char *const next = first + ordered * size;
        // The first of the ordered elements that comes after `next`; before it, `next` goes.
        size_t low = 0, high = ordered;
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            if (compare(first + middle * size, next) <= 0)
                low = middle + 1;
            else
                high = middle;
        }
        if (low == ordered)
            continue;
        memcpy(element, next, size);
        memmove(first + (low + 1) * size, first + low * size, (ordered - low) * size);
        memcpy(first + low * size, element, size);
    }
}
