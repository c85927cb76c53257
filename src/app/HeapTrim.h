#pragma once

// A busy table fills and empties a send buffer per player at every pass of the event loop.
// Left alone, the C library hands the freed top of the heap back to the system each time and the
// next pass faults every page in again, which cost a host a quarter of its relay rate. This keeps
// up to 32 MiB of freed heap for reuse; the program's peak use bounds what it holds.
void keepFreedHeapForReuse();
