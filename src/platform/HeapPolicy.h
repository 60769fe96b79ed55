// How the C library's allocator is set up for this program. Call first thing in main, before any
// thread starts.
#pragma once

namespace HeapPolicy {

// Caps the allocator's arenas at twice the cores, between 2 and 8. glibc's default of eight per
// core let a library open (a hundred decoder threads at once) spread freed frames over 64
// arenas whose tops are never given back, which kept over half a gigabyte resident after the
// work was done. Compositing speed is the same with the cap.
void limitArenas();

} // namespace HeapPolicy
