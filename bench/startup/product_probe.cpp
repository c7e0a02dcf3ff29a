// The product as build/quillbrace-desktop builds it (same library, same run()), with the one
// addition the start-up benchmark needs: a line on stdout when the first page load finishes.
#include "app/lib.hpp"
#include "load_marker.h"

int main() {
  qb_bench_mark_first_load();
  qb::run();
}
