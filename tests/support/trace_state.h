// The library's trace settings as they are after load, for the life of the object; the
// settings before are put back after it.
#pragma once

#include "api/trace.h"

namespace qv::test {

class FreshTrace {
 public:
  FreshTrace() : before_(traceSettings()) { restoreTraceSettings(traceDefaults()); }
  ~FreshTrace() { restoreTraceSettings(before_); }
  FreshTrace(const FreshTrace&) = delete;
  FreshTrace& operator=(const FreshTrace&) = delete;

 private:
  TraceSettings before_;
};

}  // namespace qv::test
