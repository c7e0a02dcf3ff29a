/*
 * Reports only the first unattended failure since the last success; exchange sets and tests the
 * flag in one atomic step.
 */
#include "services/save_failures.hpp"

#include <iostream>

namespace qb::services {

void SaveFailureLog::failed_unattended(const std::string& path, const std::string& error) {
  if (written_.exchange(true)) return;
  std::cerr << "could not save " << path << ": " << error << std::endl;
}

}  // namespace qb::services
