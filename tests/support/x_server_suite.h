// Test suites whose tests share one private X server: it starts before the suite's first test
// and stops after its last. A suite derives from XServerSuite<itself> and gives its server's
// options in a public static serverOptions().
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/x_test_server.h"

namespace otter::testing {

template <typename Suite>
class XServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!findProgram("Xvfb")) return;
    server_ = XServer::start(Suite::serverOptions(), startError_);
  }
  static void TearDownTestSuite() { server_.reset(); }

  // Nothing when the server could not start; `startError_` then says why.
  inline static std::unique_ptr<XServer> server_;
  inline static std::string startError_;
};

}  // namespace otter::testing
