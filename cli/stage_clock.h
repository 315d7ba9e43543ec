// Wall time of the stages of one file (reading, the JPEG history, the library, ...), for
// -v. A stage named twice adds up.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace qvcli {

class StageClock {
 public:
  // Ends the stage that ran since the last lap (or since the clock was made) as `stage`.
  void lap(const char* stage) {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    for (auto& [name, total] : stages_) {
      if (name == stage) {
        total += seconds;
        return;
      }
    }
    stages_.emplace_back(stage, seconds);
  }

  // "read 0.120 s, history 0.052 s, library 0.803 s, write 0.301 s"
  std::string summary() const {
    std::string text;
    for (const auto& [name, seconds] : stages_) {
      char part[64];
      std::snprintf(part, sizeof part, "%s%s %.3f s", text.empty() ? "" : ", ", name.c_str(), seconds);
      text += part;
    }
    return text;
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  std::vector<std::pair<std::string, double>> stages_;
};

}  // namespace qvcli
