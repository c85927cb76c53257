#pragma once

#include <initializer_list>
#include <string_view>

// The options of a small load client: each flag takes one whole number from 0 to 1,000,000
// ("-n 100") and sets the field it names.
struct WholeOption
{
    std::string_view flag;
    int *field;
};

// Calls usage(0) for "-h" or "--help", usage(2) for an unknown flag, a missing value or one out
// of bounds; usage does not return.
void readWholeOptions(int argc, char **argv, std::initializer_list<WholeOption> options,
                      void (*usage)(int status));

// Says what failed, with errno's text, under the program's name, and exits with status 3.
[[noreturn]] void failWithErrno(const char *program, const char *what);
