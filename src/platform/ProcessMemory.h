#pragma once

// How the process's allocator hands memory back to the system.
namespace ProcessMemory {

// A backup builds and drops large passing structures again and again (an
// album's feed page and its recorded events, a catalogue's text): by default
// the allocator returns such memory to the system at each free and the next
// one takes it back page by page, each page a fault. Kept for reuse instead:
// blocks up to 8 MiB come from the allocator's own heaps, and free space at a
// heap's top is handed back only beyond 32 MiB. Call once, early; later calls
// change nothing.
void keepFreedMemoryForReuse();

}  // namespace ProcessMemory
