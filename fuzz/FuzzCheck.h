#pragma once

#include <cstdio>
#include <cstdlib>

// A property a fuzz input broke: say which, then abort, so the fuzzer keeps the input.
inline void fuzzCheck(bool holds, const char *property)
{
    if (holds)
        return;
    std::fprintf(stderr, "fuzz property broken: %s\n", property);
    std::abort();
}
