/*
 * Entry point: runs qb::run and then returns 0 to the system.
 */
#include "app/lib.hpp"

int main() { qb::run(); }
