// Trace settings and records, and the two configuration exports.
#include "api/trace.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "api/qvimorvik30.h"

namespace qv {
namespace {

constexpr char kPathFormat[] = "%s/qvtrace_log.txt";
constexpr std::size_t kBuffer = 512;
// A directory leaves room for "/qvtrace_log.txt" (16 bytes) and the terminating zero.
constexpr std::size_t kMaxDirectory = kBuffer - 1 - 16;

std::mutex traceLock;
constexpr TraceSettings kDefaults = {0, 0, "/tmp/", "/tmp//qvtrace_log.txt"};
TraceSettings settings = kDefaults;

// Appends one record; the counter advances only when the file could be opened.
// Called with traceLock held.
bool appendText(const char* text, const char* second) {
  std::FILE* f = std::fopen(settings.path, "a");
  if (!f) return false;
  std::fprintf(f, "<<<<%d: %s\n -- %s \n>>>>\n", settings.counter, text, second);
  ++settings.counter;
  std::fclose(f);
  return true;
}

bool appendValue(const char* text, int value) {
  std::FILE* f = std::fopen(settings.path, "a");
  if (!f) return false;
  std::fprintf(f, "<<<<%d: %s %d \n>>>>\n", settings.counter, text, value);
  ++settings.counter;
  std::fclose(f);
  return true;
}

}  // namespace

int setTrace(int mask, const char* directory) {
  std::lock_guard<std::mutex> lock(traceLock);
  if (directory && std::strlen(directory) > kMaxDirectory) return 0;
  settings.mask = mask;
  if (directory) std::memcpy(settings.directory, directory, std::strlen(directory) + 1);
  std::snprintf(settings.path, kBuffer, kPathFormat, settings.directory);
  if ((mask & 1) == 0) return 0;
  appendText("setTrace - traceFile: ", settings.path);
  return appendValue("setTrace - traceMask: ", mask) ? 1 : 0;
}

TraceSettings traceSettings() {
  std::lock_guard<std::mutex> lock(traceLock);
  return settings;
}

TraceSettings traceDefaults() { return kDefaults; }

void restoreTraceSettings(const TraceSettings& s) {
  std::lock_guard<std::mutex> lock(traceLock);
  settings = s;
}

}  // namespace qv

extern "C" QV_API int qvSetupLib(int mask, const char* directory) {
  if (mask < 0) return 0;
  return qv::setTrace(mask, directory);
}

extern "C" QV_API int setDebugTrace(int mask, const char* directory) { return qv::setTrace(mask, directory); }
