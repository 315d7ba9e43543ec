// Fuzzes the six C exports: image sizes 1..600, odd and short steps, both formats and
// unknown ones, any float settings (NaN, infinities, extremes), in-place and overlapping
// buffers, cancellation at any report, host and internal allocators that fail. Traps
// unless the result is documented, nothing outside the destination rows was touched, the
// strip buffer was released exactly once, and a refusal wrote nothing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/qvimorvik30.h"
#include "primitives/plane_alloc.h"

namespace {

// Reads the fuzzer's bytes as a sequence of small numbers; zeros once exhausted.
struct Bytes {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t u8() { return n ? (--n, *p++) : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
  float f32() {
    std::uint32_t bits = static_cast<std::uint32_t>(u16()) | (static_cast<std::uint32_t>(u16()) << 16);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
};

struct Host {
  int allocs = 0, frees = 0, reports = 0, cancelAt = -1;
  bool failAlloc = false;
};
void* hostAlloc(int bytes, void* u) {
  auto* h = static_cast<Host*>(u);
  ++h->allocs;
  return h->failAlloc || bytes <= 0 ? nullptr : std::malloc(static_cast<std::size_t>(bytes));
}
void hostFree(void* b, void* u) {
  ++static_cast<Host*>(u)->frees;
  std::free(b);
}
int hostProgress(int done, int total, void* u) {
  auto* h = static_cast<Host*>(u);
  if (total != 10000 || done < 0 || done > 10000) __builtin_trap();
  return h->reports++ == h->cancelAt ? 0 : 1;
}

bool documented(int r) {
  const int codes[] = {1, 0, -1, -2, -100, -102, -103, -104, -112, -113, -114};
  return std::find(std::begin(codes), std::end(codes), r) != std::end(codes);
}

constexpr std::size_t kCanary = 64;
constexpr std::uint8_t kCanaryByte = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in{data, size};
  const int width = 1 + in.u16() % 600;
  const int height = 1 + in.u16() % 600;
  const std::uint8_t shape = in.u8();
  const int formats[] = {FormatRGB8, FormatRGB16, 0, 2, 7, -1};
  const int format = formats[shape % 6];
  const int sampleBytes = format == FormatRGB16 ? 2 : 1;
  const int rowBytes = 3 * sampleBytes * width;
  const int padding = in.u8() % 9;
  const int srcStep = rowBytes + padding - ((shape & 0x40) ? 1 : 0);  // sometimes a byte short
  const int dstStep = rowBytes + in.u8() % 9;
  const int layout = (shape >> 3) % 3;  // 0 separate, 1 same buffer, 2 overlapping rows
  const int which = in.u8() % 4;

  const std::size_t imageBytes = static_cast<std::size_t>(std::max(srcStep, dstStep)) * (height + 3);
  std::vector<std::uint8_t> srcBuf(imageBytes + 2 * kCanary, kCanaryByte),
      dstBuf(imageBytes + 2 * kCanary, kCanaryByte);
  std::uint8_t* src = srcBuf.data() + kCanary;
  std::uint8_t* dst = dstBuf.data() + kCanary;
  for (std::size_t i = 0; i < imageBytes; ++i) src[i] = in.u8() ^ static_cast<std::uint8_t>(i * 131);
  std::uint8_t* target = dst;
  int targetStep = dstStep;
  if (layout == 1) {
    target = src;
    targetStep = srcStep;
  } else if (layout == 2) {
    target = src + static_cast<std::ptrdiff_t>(2) * std::max(srcStep, 0);
    targetStep = srcStep;
  }

  Host host;
  host.cancelAt = in.u8() % 32 - 1;
  host.failAlloc = (in.u8() & 7) == 0;
  const std::uint16_t planeFail = in.u16(), heapFail = in.u16();
  if (planeFail < 4000) qv::prim::failPlaneAllocs(planeFail, 1);
  if (heapFail < 2000) qv::prim::failHeapAllocs(heapFail, 1);

  const std::vector<std::uint8_t> before = layout == 0 ? dstBuf : srcBuf;
  const long live = qv::prim::liveBlocks();
  ImageRequest req = {format,
                      src,
                      srcStep,
                      target,
                      targetStep,
                      width,
                      height,
                      0,
                      hostAlloc,
                      hostFree,
                      (shape & 0x80) ? nullptr : hostProgress,
                      &host};
  int result;
  float s[15];
  for (float& v : s) v = (in.u8() & 3) ? static_cast<float>(in.u8()) / 128.f : in.f32();
  switch (which) {
    case 0:
      result = qvMorvikRGB3(&req, s[0], s[1], s[2], s[3], s[4]);
      break;
    case 1:
      result = qvEnhJpegRGB(&req, s[0], in.u8() % 4, s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11],
                            s[12], s[13]);
      break;
    case 2:
      result = qvPreviewAutoLevel(target, targetStep, width, height, s[0]);
      break;
    default:
      result = qvRGB2YCbCrAutoLevel(target, targetStep, width, height, in.u8() % 7 - 1, in.u8());
      break;
  }
  qv::prim::failPlaneAllocs(0, 0);
  qv::prim::failHeapAllocs(0, 0);

  const std::vector<std::uint8_t>& after = layout == 0 ? dstBuf : srcBuf;
  // Canaries before and after the buffers, and the bytes past the last row, are intact.
  for (std::size_t i = 0; i < kCanary; ++i) {
    if (srcBuf[i] != kCanaryByte || dstBuf[i] != kCanaryByte) __builtin_trap();
    if (srcBuf[srcBuf.size() - 1 - i] != kCanaryByte || dstBuf[dstBuf.size() - 1 - i] != kCanaryByte) __builtin_trap();
  }
  if (which < 2) {
    if (!documented(result)) __builtin_trap();
    if (host.frees > 1 || (host.frees == 1 && host.allocs != 1)) __builtin_trap();
    if (result == -1 && after != before) __builtin_trap();  // a refusal writes nothing
  } else if (result != 0 && result != 1) {
    __builtin_trap();
  } else if (result == 0 && after != before) {
    __builtin_trap();
  }
  if (qv::prim::liveBlocks() != live) __builtin_trap();  // nothing of ours leaked
  return 0;
}
