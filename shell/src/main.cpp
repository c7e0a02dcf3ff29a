#include "lib.hpp"

int main() { qb::run(); }
