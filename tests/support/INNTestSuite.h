// SPDX-License-Identifier: MIT
// Base of a test suite that shares one private INN: started before the
// suite's first test, stopped after its last; every test skips, saying why,
// when it could not start. A derived SetUp() calls this one first and returns
// when IsSkipped().
#pragma once

#include "INNServer.h"

#include <gtest/gtest.h>

#include <string>

namespace nntptest {

class INNTestSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_inn = new INNServer();
        s_skip = s_inn->start();
    }
    static void TearDownTestSuite() {
        delete s_inn;
        s_inn = nullptr;
    }
    void SetUp() override {
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
    }

    static inline INNServer* s_inn = nullptr;
    static inline std::string s_skip;
};

} // namespace nntptest
