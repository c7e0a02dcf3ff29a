#!/usr/bin/env bash
# The HTTP service next to curl on one local server: 50 MB download, 20 MB upload (raw body and
# the list-of-numbers form), small requests with and without the shared connection cache.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target qb_http_bench -j"$(nproc)" >/dev/null
exec "$build/bench/qb_http_bench"
