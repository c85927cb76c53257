/*
 * Raises the C library's trim threshold for the whole process.
 */
#include "app/HeapTrim.h"

#include <malloc.h>

void keepFreedHeapForReuse()
{
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
}
