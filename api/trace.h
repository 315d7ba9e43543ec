// The debug trace: a process-wide mask, directory and record counter, and the trace file
// <directory>/qvtrace_log.txt that numbered records are appended to.
#pragma once

namespace qv {

// Stores the mask, and the directory unless it is null, and rebuilds the trace path.
// With bit 0 of the mask set, appends the path record and the mask record; returns 1
// when the mask record was written, else 0. A directory too long for the path buffer
// is refused (0, nothing changed).
int setTrace(int mask, const char* directory);

// Current settings, for tests.
struct TraceSettings {
  int mask;
  int counter;
  char directory[512];
  char path[512];
};
TraceSettings traceSettings();
// The settings after load, and a way back to any settings, for tests.
TraceSettings traceDefaults();
void restoreTraceSettings(const TraceSettings& s);

}  // namespace qv
