// One asset request of the main bundle through the asset protocol (Brotli decompression, type
// sniffing, headers) against handing out the same bytes already uncompressed in memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "app/context/config.hpp"
#include "app/application.hpp"
#include "framework/asset_protocol.hpp"
#include "framework/embedded_assets.hpp"

namespace {

// The module script index.html loads: the build's main bundle.
std::string main_bundle_key() {
  // Takes the first script tag whose src is a .js path under /assets/ and keeps that path. With no
  // page or no match there is nothing to measure, so the process exits.
  auto page = qb::framework::embedded_assets().lookup("/index.html");
  std::smatch match;
  static const std::regex script(R"re(<script[^>]*\bsrc="(/assets/[^"]+\.js)")re");
  if (!page || !std::regex_search(*page, match, script)) {
    std::fprintf(stderr, "asset_bench: the embedded index.html names no main bundle\n");
    std::exit(1);
  }
  return match[1];
}

// A static local: the regex search runs once, on first use, and every benchmark then reuses the
// key.
const std::string& bundle_key() {
  static const std::string key = main_bundle_key();
  return key;
}

const std::string& bundle_bytes() {
  // Read once and kept. It is the copy benchmark's source, and all three benchmarks count bytes by
  // its size, so their MB/s figures compare.
  static const std::string bytes = *qb::framework::embedded_assets().lookup(bundle_key());
  return bytes;
}

void serve_main_bundle(benchmark::State& state) {
  const std::string uri = std::string(qb::framework::kPageOrigin) + bundle_key();
  const std::string csp = qb::context::content_security_policy();
  const std::string origin(qb::framework::kPageOrigin);
  for (auto _ : state) {
    auto response = qb::framework::serve_asset(qb::framework::embedded_assets(), uri, csp, origin);
    benchmark::DoNotOptimize(response.body.data());
  }
  // Counts the bundle bytes that lookup gives, not the size of the response.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bundle_bytes().size()));
  state.SetLabel(bundle_key() + ", " + std::to_string(bundle_bytes().size()) + " bytes");
}

void decompress_main_bundle(benchmark::State& state) {
  for (auto _ : state) {
    // Calls lookup anew each iteration, so whatever lookup does to produce the bytes is inside the
    // timing, unlike the cached bundle_bytes.
    auto bytes = qb::framework::embedded_assets().lookup(bundle_key());
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bundle_bytes().size()));
}

void copy_uncompressed_bundle(benchmark::State& state) {
  const std::string& source = bundle_bytes();
  for (auto _ : state) {
    std::string copy = source;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

}  // namespace

BENCHMARK(serve_main_bundle)->Unit(benchmark::kMicrosecond);
BENCHMARK(decompress_main_bundle)->Unit(benchmark::kMicrosecond);
BENCHMARK(copy_uncompressed_bundle)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
