// Micro-benchmarks of the per-sample transforms over one 64 KiB block.
// The whole-program comparison with sox and dd is bench/run.
//
// Every iteration first copies a fresh block into the work buffer, so that
// repeated runs see music-like values and not what the last run left;
// BM_copy times that copy alone.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "core.h"
#include "tblend/transform.h"
#include "tgain/transform.h"
#include "tsamelr/transform.h"
#include "tsamerl/transform.h"
#include "tsum/transform.h"
#include "tswell/transform.h"
#include "walk.h"

namespace {
constexpr std::uint32_t n = walk::block_size;

// A block of notes like the benchmark's sample files: two voices, a
// decaying envelope, different on each channel.
std::vector<unsigned char> music(unsigned seed) {
  std::vector<unsigned char> b(n);
  for (std::uint32_t i = 0; i < n; i += 4) {
    const double t = (i / 4 + seed * 1000) / 44100.0;
    const double env = std::exp(-3.0 * std::fmod(t, 0.5));
    const double l = std::sin(2 * std::numbers::pi * 261.63 * t);
    const double r = std::sin(2 * std::numbers::pi * 392.00 * t);
    int2le(static_cast<std::int32_t>(20000 * env * l), b.data() + i, 2);
    int2le(static_cast<std::int32_t>(18000 * env * r), b.data() + i + 2, 2);
  }
  return b;
}

const std::vector<unsigned char> first = music(1);
const std::vector<unsigned char> second = music(2);

unsigned char work[walk::mix_size];

void fresh() { std::memcpy(work, first.data(), n); }

void done(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * n);
}

void BM_copy(benchmark::State& state) {
  for (auto _ : state) {
    fresh();
    benchmark::ClobberMemory();
  }
  done(state);
}
BENCHMARK(BM_copy);

gaintable table;

void BM_gain_table(benchmark::State& state) {
  for (auto _ : state) {
    table.make(0.8, 0.7);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_gain_table);

// The gain through the kernel that tgain chooses, and through the table
// alone, as on a processor with no kernel.
void gainblocks(benchmark::State& state, gainkernel::kernel run) {
  table.make(0.8, 0.7, run);
  if (run != nullptr && table.fast == nullptr) {
    state.SkipWithError("the kernel's form was not proven");
    return;
  }
  for (auto _ : state) {
    fresh();
    table(work, n);
    benchmark::ClobberMemory();
  }
  done(state);
}
BENCHMARK_CAPTURE(gainblocks, lookup, nullptr)->Name("BM_gain_lookup");
const bool gain_registered = [] {
  if (gainkernel::native() != nullptr) {
    benchmark::RegisterBenchmark("BM_gain_kernel", gainblocks,
                                 gainkernel::native());
  }
  return true;
}();

template <void (*F)(unsigned char*, std::uint32_t)>
void BM_mono(benchmark::State& state) {
  for (auto _ : state) {
    fresh();
    F(work, n);
    benchmark::ClobberMemory();
  }
  done(state);
}
BENCHMARK(BM_mono<lefttoright>)->Name("BM_samelr");
BENCHMARK(BM_mono<righttoleft>)->Name("BM_samerl");

// A 10-minute fade in, as the benchmark's whole-file job asks, through
// each kernel and through the extended arithmetic alone, the definition
// that the kernels fall back on.
constexpr double fade_step = 2.0 / (600.0 * 176400.0);

std::uint32_t fade_exact(unsigned char* p, std::uint32_t len, std::uint32_t k,
                         double step, std::uint32_t offset) {
  return fade::exactrun(p, 0, len / 2, k, step, offset);
}

void fadeblocks(benchmark::State& state, fade::kernel run) {
  fader f{fade_step, 0, run};
  for (auto _ : state) {
    fresh();
    f(work, n, 0);
    benchmark::ClobberMemory();
  }
  done(state);
}

// The definition, then every kernel this processor runs.
const bool fades_registered = [] {
  benchmark::RegisterBenchmark("BM_fade_exact", fadeblocks, fade_exact);
  for (const fade::named& k : fade::kernels()) {
    benchmark::RegisterBenchmark((std::string("BM_fade_") + k.name).c_str(),
                                 fadeblocks, k.run);
  }
  return true;
}();

void BM_mix(benchmark::State& state) {
  for (auto _ : state) {
    fresh();
    mix(work, second.data(), n);
    benchmark::ClobberMemory();
  }
  done(state);
}
BENCHMARK(BM_mix);

// tsum's pass but for the CRCs (AccurateRip sums, peak, zero test) and
// its gathering of the non-zero samples: the loops written for the
// compiler beside the hand-written AVX2 ones. These read the block and
// write nothing back, so no fresh copy is needed.
void scanblocks(benchmark::State& state,
                bool (*scan)(const unsigned char*, std::uint32_t, std::uint32_t,
                             sums::arpair*, std::uint32_t*)) {
  sums::arpair s;
  std::uint32_t peak = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(scan(first.data(), n / 4, 1, &s, &peak));
  }
  benchmark::DoNotOptimize(s);
  done(state);
}
BENCHMARK_CAPTURE(scanblocks, base, sums::scanbase)->Name("BM_sums_scan_base");

void gatherblocks(benchmark::State& state,
                  std::size_t (*gather)(const unsigned char*, std::size_t,
                                        unsigned char*)) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(gather(first.data(), n, work));
    benchmark::ClobberMemory();
  }
  done(state);
}
BENCHMARK_CAPTURE(gatherblocks, base, sums::nonzerobase)
    ->Name("BM_sums_gather_base");

#if defined(__x86_64__)
const bool sums_registered = [] {
  if (cpu::avx2()) {
    benchmark::RegisterBenchmark("BM_sums_scan_avx2", scanblocks,
                                 sums::scanavx2);
    benchmark::RegisterBenchmark("BM_sums_gather_avx2", gatherblocks,
                                 sums::nonzeroavx2);
  }
  return true;
}();
#endif
}  // namespace

BENCHMARK_MAIN();
