#pragma once

// Every player holds one descriptor: lift this process's soft limit on open files to the hard
// limit, so a table is not capped at the usual default of 1,024.
void raiseOpenFileLimit();
