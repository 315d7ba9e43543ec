// How the OpenMP runtime's threads wait for work. libgomp's threads spin for a few
// milliseconds (300000 turns) at the end of each parallel loop before they sleep. Where
// other programs keep some of the cores busy, a thread descheduled in the middle of a
// loop holds up all the others, which spin on the cores it could have moved to: on two
// cores with one of them busy, `qvmorvik info` on a 0.24-megapixel PNG took 0.62 s
// instead of 0.04 s, and a folder of 200 small JPEGs 36.7 s instead of 13.5 s. Threads
// that sleep at once (OMP_WAIT_POLICY=passive) are as quick there, but on 15 idle cores
// waking them cost a folder of small JPEGs, one at a time, 60 % more time; 3000 turns
// (some tens of microseconds) keep the idle machine's speed and most of the busy one's.
// The runtime reads this from the environment once, as it loads, before any of a
// program's own code runs.
#pragma once

namespace qvcli {

// For a program's main, first thing: where the environment leaves the waiting to the
// runtime's default (neither OMP_WAIT_POLICY nor GOMP_SPINCOUNT is set), starts this
// program again (the same executable, arguments, descriptors) with GOMP_SPINCOUNT=3000.
// Returns where it does not restart: the user chose how threads wait, or the program
// cannot be started again (it then runs as it is). Tools that watch a process (valgrind
// without --trace-children=yes) lose it at the restart: setting GOMP_SPINCOUNT keeps
// them with it.
void restartWithShortSpins(char** argv);

}  // namespace qvcli
