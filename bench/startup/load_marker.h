// One line on stdout when a web view's first load finishes, from a GObject emission hook on
// "load-changed": it sees every web view of the process without touching the code that made it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Call once before the first web view exists. Prints "load-finished <ms> <uri>", where <ms> is
// CLOCK_MONOTONIC in milliseconds (the clock the runner reads); a second later, "rendered <n>"
// with the number of elements the page's scripts put under #root (-1 when there is no #root),
// so a page whose scripts did not run is not mistaken for a fast one.
void qb_bench_mark_first_load(void);

#ifdef __cplusplus
}
#endif
