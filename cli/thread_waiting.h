// How the OpenMP runtime's threads wait for work. libgomp's threads spin for a few
// milliseconds at the end of each parallel loop before they sleep. Where other programs
// keep some of the cores busy, a thread descheduled in the middle of a loop holds up all
// the others, which spin on the cores it could have moved to: on two cores with one of
// them busy, `qvmorvik info` on a 0.24-megapixel PNG took 0.63 s instead of 0.03 s, and
// a folder of 200 small JPEGs 36.8 s instead of 12.8 s. Threads that sleep while they
// wait cost nothing measurable on idle cores. The runtime reads its policy from the
// environment once, as it loads, before any of a program's own code runs.
#pragma once

namespace qvcli {

// The environment variable and value that make the threads sleep while they wait.
inline constexpr const char* kWaitPolicyVariable = "OMP_WAIT_POLICY";
inline constexpr const char* kPassiveWaiting = "passive";

// Whether the environment leaves the waiting to the runtime's default: neither
// OMP_WAIT_POLICY nor libgomp's own GOMP_SPINCOUNT is set.
bool waitingLeftToDefault();

// For a program's main, first thing: where the waiting is left to the default, starts
// this program again (the same executable, arguments, descriptors) with its threads
// sleeping while they wait. Returns where it does not restart: the user chose a policy,
// or the program cannot be started again (it then runs as it is).
void restartWithThreadsThatSleep(char** argv);

}  // namespace qvcli
