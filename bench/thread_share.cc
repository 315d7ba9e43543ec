// How the exports share their work among threads: runs qvMorvikRGB3 and qvEnhJpegRGB
// once each on a 3000 x 2000 picture and prints the wall time and every thread's CPU
// ticks (utime + stime from /proc/self/task) spent in the call. Set OMP_NUM_THREADS to
// choose the thread count:
//   for n in 1 2 4 8; do OMP_NUM_THREADS=$n build/qv_thread_share; done
#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <omp.h>

#include "api/qvimorvik30.h"

namespace {

void* hostAlloc(int bytes, void*) { return std::malloc(static_cast<std::size_t>(bytes)); }
void hostFree(void* block, void*) { std::free(block); }

// CPU ticks of each thread of this process, by thread id.
std::map<int, long> threadTicks() {
  std::map<int, long> ticks;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return ticks;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    ticks[std::atoi(e->d_name)] = utime + stime;
  }
  closedir(dir);
  return ticks;
}

template <typename Call>
void measure(const char* name, Call call) {
  const std::map<int, long> before = threadTicks();
  const auto start = std::chrono::steady_clock::now();
  const int result = call();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::map<int, long> after = threadTicks();
  std::vector<long> spent;
  long total = 0;
  for (const auto& [id, t] : after) {
    const auto it = before.find(id);
    spent.push_back(t - (it == before.end() ? 0 : it->second));
    total += spent.back();
  }
  const int threads = omp_get_max_threads();
  long least = total;
  for (int i = 0; i < threads && i < static_cast<int>(spent.size()); ++i)
    least = std::min(least, spent[static_cast<std::size_t>(i)]);
  std::printf("%-13s threads %d  result %d  wall %.2f s  ticks per thread:", name, threads, result, seconds);
  for (long t : spent) std::printf(" %ld", t);
  std::printf("  (least %.0f%% of a fair share)\n", total > 0 ? 100.0 * least * threads / total : 0.0);
}

}  // namespace

int main() {
  const int w = 3000, h = 2000;
  std::vector<std::uint8_t> src(static_cast<std::size_t>(w) * h * 3), dst(src.size());
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const int v = 128 + (x * (c + 1)) % 90 - (y % 70) + noise(gen);
        src[(static_cast<std::size_t>(y) * w + x) * 3 + c] = static_cast<std::uint8_t>(std::min(255, std::max(0, v)));
      }
  const ImageRequest req{FormatRGB8, src.data(), 3 * w,     dst.data(), 3 * w,   w,
                         h,          0,          hostAlloc, hostFree,   nullptr, nullptr};
  measure("qvMorvikRGB3", [&] { return qvMorvikRGB3(&req, 0.5f, 1.f, 1.f, 1.f, 0.f); });
  measure("qvEnhJpegRGB", [&] {
    return qvEnhJpegRGB(&req, 0.5f, 2, 0.02f, 0.5f, 1.5f, 1.f, 1.5f, 0.02f, 0.04f, 0.04f, 0.5f, 1.f, 0.02f, 1.f, 0.f);
  });
  return 0;
}
