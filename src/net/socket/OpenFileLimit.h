#pragma once

// Descriptors the table has room for from the start: a host of a few thousand players never
// grows it while they join.
constexpr int ReservedDescriptors = 4096;

// Every player holds one descriptor: lift this process's soft limit on open files to the hard
// limit, so a table is not capped at the usual default of 1,024, and make room in the process's
// descriptor table for ReservedDescriptors of them (or the limit, if lower). Call it before any
// thread starts.
void raiseOpenFileLimit();
