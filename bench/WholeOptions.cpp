/*
 * Reads a small load client's command line as strict pairs of flag and value, and ends the program
 * on a system error. A flag given twice keeps its last value, and fields set before a bad argument
 * stay set.
 */
#include "WholeOptions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void readWholeOptions(int argc, char **argv, std::initializer_list<WholeOption> options,
                      void (*usage)(int status))
{
    // Each usage call ends the program; the returns keep this safe for one that does not.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help")
            return usage(0);
        if (i + 1 >= argc)
            return usage(2);
        char *end = nullptr;
        const long value = std::strtol(argv[++i], &end, 10);
        // Trailing characters, as in "12x", are refused here. strtol clamps a number too long for
        // it to LONG_MAX, which the upper bound then refuses.
        if (*end != '\0' || value < 0 || value > 1'000'000)
            return usage(2);
        int *field = nullptr;
        for (const WholeOption &option : options) {
            if (option.flag == arg)
                field = option.field;
        }
        if (!field)
            return usage(2);
        *field = int(value);
    }
}

void failWithErrno(const char *program, const char *what)
{
    std::fprintf(stderr, "%s: %s: %s\n", program, what, std::strerror(errno));
    std::exit(3);
}
