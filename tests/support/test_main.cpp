// The main of the test programs (tests/CMakeLists.txt, dunmora_add_test).
#include <gtest/gtest.h>

#include "support/strict_run.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return dunmora::testing::run_all_tests_strictly();
}
