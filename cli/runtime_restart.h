// Settings that the runtimes a program runs on read from the environment once, as they
// load, before any of the program's own code runs; a program that wants them starts
// itself again with them.
//
// How the OpenMP runtime's threads wait for work. libgomp's threads spin for a few
// milliseconds (300000 turns) at the end of each parallel loop before they sleep. Where
// other programs keep some of the cores busy, a thread descheduled in the middle of a
// loop holds up all the others, which spin on the cores it could have moved to: on two
// cores with one of them busy, `qvmorvik info` on a 0.24-megapixel PNG took 0.62 s
// instead of 0.04 s, and a folder of 200 small JPEGs 36.7 s instead of 13.5 s. Threads
// that sleep at once (OMP_WAIT_POLICY=passive) are as quick there, but on 15 idle cores
// waking them cost a folder of small JPEGs, one at a time, 60 % more time; 3000 turns
// (some tens of microseconds) keep the idle machine's speed and most of the busy one's.
//
// How the C library maps large blocks. glibc maps blocks of 128 KiB and more (up to
// 32 MiB as a program goes on) each on their own, in small pages where the kernel gives
// huge ones only when asked (transparent huge pages on "madvise", as Debian's kernels
// have them): the coefficient arrays libjpeg reads a 12.6-megapixel JPEG into (37.7 MB)
// cost some 9 000 page faults, on the thread that reads them while the others wait. With
// its tunable glibc.malloc.hugetlb=1 glibc asks for huge pages for such blocks: `deblock`
// of that JPEG on 15 cores took 0.112 s where it took 0.124 s (page faults 18 000 ->
// 8 700), 2 % less on 2 cores.
#pragma once

#include <string>

namespace qvcli {

// For a program's main, first thing: where the environment leaves the threads' waiting
// to the runtime's default (neither OMP_WAIT_POLICY nor GOMP_SPINCOUNT is set), starts
// this program again (the same executable, arguments, descriptors) with
// GOMP_SPINCOUNT=3000 and with GLIBC_TUNABLES asking for huge pages (the user's tunables
// kept, tunablesWithHugeBlocks). Returns where it does not restart: the user chose how
// threads wait, or the program cannot be started again (it then runs as it is, with the
// environment as it was). Tools that watch a process (valgrind without
// --trace-children=yes) lose it at the restart: setting GOMP_SPINCOUNT keeps them with it.
void restartWithRuntimeSettings(char** argv);

// GLIBC_TUNABLES's value for the restart, from the user's (null: none): huge pages for
// the C library's mapped blocks added, unless the user's value says how to map them.
std::string tunablesWithHugeBlocks(const char* tunables);

}  // namespace qvcli
