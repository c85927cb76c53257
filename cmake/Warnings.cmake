# The warnings every target of ours builds with, as one interface target to link: the program's
# build and the fuzz build share it. ALEACAST_FATAL_WARNINGS turns them into errors.
option(ALEACAST_FATAL_WARNINGS "Treat compiler warnings as errors" OFF)
add_library(aleacast_warnings INTERFACE)
target_compile_options(aleacast_warnings INTERFACE -Wall -Wextra -Wpedantic
    $<$<BOOL:${ALEACAST_FATAL_WARNINGS}>:-Werror>)
