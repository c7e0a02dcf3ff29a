// The automation-enabled host for end-to-end tests: the product's library with WebDriver
// automation allowed. The product executable itself takes no arguments.
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "app/lib.hpp"

int main(int argc, char** argv) {
  qb::RunOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.flags.automation = true;
    else if (std::strcmp(argv[i], "--fail-ipc-scheme") == 0) options.flags.fail_ipc_scheme = true;
    else if (std::strcmp(argv[i], "--fail-context") == 0) options.fail_context = true;
    else if (std::strcmp(argv[i], "--no-web-extension") == 0) options.flags.web_extension = false;
    else if (std::strncmp(argv[i], "--invoke-key=", 13) == 0) options.invoke_key = argv[i] + 13;
    else if (std::strncmp(argv[i], "--end-web-process=", 18) == 0)
      options.flags.end_web_process = std::atoi(argv[i] + 18);
    // WebDriver adds options of its own; the ones we do not know are left alone.
  }
  qb::run_with(options);
}
