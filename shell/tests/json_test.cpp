#include "framework/json.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace qb {
namespace {

// WebKit suspends the window's thread with a signal for its garbage collector, and its handler
// returns with errno changed. Here a handler does the same while the thread parses.
TEST(BoundedJson, IntegersStayIntegersWhileSignalsChangeErrno) {
  struct sigaction action = {};
  struct sigaction previous = {};
  action.sa_handler = [](int) { errno = EINTR; };
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
  std::atomic<bool> done = false;
  pthread_t parser = pthread_self();
  std::thread storm([&] {
    while (!done) pthread_kill(parser, SIGUSR2);
  });

  int wrong = 0;
  for (int i = 0; i < 100000; ++i) {
    auto value = parse_bounded_json(R"({"directory":14,"offset":-3,"big":18446744073709551615,"ratio":1.5,"e":2e1})");
    ASSERT_TRUE(value);
    const Json& v = *value;
    if (!v["directory"].is_number_unsigned() || v["directory"] != 14 || !v["offset"].is_number_integer() ||
        v["offset"] != -3 || !v["big"].is_number_unsigned() || v["big"] != 18446744073709551615u ||
        !v["ratio"].is_number_float() || !v["e"].is_number_float() || v["e"] != 20.0)
      ++wrong;
  }
  done = true;
  storm.join();
  sigaction(SIGUSR2, &previous, nullptr);
  EXPECT_EQ(wrong, 0);
}

TEST(BoundedJson, NumbersKeepTheirKind) {
  auto value = parse_bounded_json(R"([0, -0, 7, -9223372036854775808, 18446744073709551616, 1.0, 1e2, -2E-1])");
  ASSERT_TRUE(value);
  const Json& v = *value;
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_TRUE(v[1].is_number_integer());
  EXPECT_EQ(v[2], 7u);
  EXPECT_EQ(v[3], INT64_MIN);
  EXPECT_TRUE(v[4].is_number_float()) << "past the unsigned range";
  EXPECT_TRUE(v[5].is_number_float());
  EXPECT_TRUE(v[6].is_number_float());
  EXPECT_DOUBLE_EQ(v[7].get<double>(), -0.2);
  EXPECT_FALSE(parse_bounded_json("[1, 2] x"));
  EXPECT_FALSE(parse_bounded_json("01"));
}

}  // namespace
}  // namespace qb
