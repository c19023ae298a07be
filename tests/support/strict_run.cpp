// The strict run of a test program's tests (support/strict_run.hpp).
#include "support/strict_run.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/platform_skip.hpp"

namespace {

using ::testing::TestInfo;
using ::testing::UnitTest;

// Whether the test was skipped with a skip that does not name a platform; `why` is its text.
bool skipped_without_platform(const TestInfo& test, std::string& why) {
    const ::testing::TestResult& result = *test.result();
    // gtest counts a test that both failed and skipped as failed, so such a test returns here and
    // is printed in the usual way.
    if (!result.Skipped()) return false;
    why.clear();
    for (int i = 0; i < result.total_part_count(); ++i) {
        const auto& part = result.GetTestPartResult(i);
        if (part.skipped()) {
            // Only the first skip's message decides, even if the test was skipped more than once.
            why = part.message();
            break;
        }
    }
    // A skip without a message leaves `why` empty, the search finds nothing, and the test counts
    // as refused.
    return why.find(dunmora::testing::kPlatformSkip) == std::string::npos;
}

// The default printer, except for the tests skipped without a platform: those are printed as
// failed, and then the printer's own summary (which lists them as skipped) gives way to a
// list of them.
class StrictPrinter final : public ::testing::TestEventListener {
public:
    // Takes ownership of `printer`, which must therefore have been released from gtest's listeners
    // first. Events go on to it unchanged, except the end of a refused test and the end of an
    // iteration with refusals.
    explicit StrictPrinter(::testing::TestEventListener* printer) : printer_(printer) {}

    void OnTestProgramStart(const UnitTest& u) override { printer_->OnTestProgramStart(u); }
    void OnTestIterationStart(const UnitTest& u, int i) override { printer_->OnTestIterationStart(u, i); }
    void OnEnvironmentsSetUpStart(const UnitTest& u) override { printer_->OnEnvironmentsSetUpStart(u); }
    void OnEnvironmentsSetUpEnd(const UnitTest& u) override { printer_->OnEnvironmentsSetUpEnd(u); }
    void OnTestSuiteStart(const ::testing::TestSuite& s) override { printer_->OnTestSuiteStart(s); }
    void OnTestCaseStart(const ::testing::TestCase& s) override { printer_->OnTestCaseStart(s); }
    void OnTestStart(const TestInfo& t) override { printer_->OnTestStart(t); }
    void OnTestDisabled(const TestInfo& t) override { printer_->OnTestDisabled(t); }
    void OnTestPartResult(const ::testing::TestPartResult& r) override { printer_->OnTestPartResult(r); }
    void OnTestEnd(const TestInfo& t) override {
        std::string why;
        // Returning before the forward is what keeps "[  SKIPPED ]" out of the output: the printer
        // is not told of a refused test's end.
        if (!skipped_without_platform(t, why)) return printer_->OnTestEnd(t);
        const std::string name = std::string(t.test_suite_name()) + "." + t.name();
        std::printf("[  FAILED  ] %s: skipped without naming a platform that cannot have it (%s)\n", name.c_str(),
                    why.empty() ? "no reason given" : why.c_str());
        // Flushed at once, so that the line is out even if a later test crashes the program.
        std::fflush(stdout);
        refused_.push_back(name);
    }
    void OnTestSuiteEnd(const ::testing::TestSuite& s) override { printer_->OnTestSuiteEnd(s); }
    void OnTestCaseEnd(const ::testing::TestCase& s) override { printer_->OnTestCaseEnd(s); }
    void OnEnvironmentsTearDownStart(const UnitTest& u) override { printer_->OnEnvironmentsTearDownStart(u); }
    void OnEnvironmentsTearDownEnd(const UnitTest& u) override { printer_->OnEnvironmentsTearDownEnd(u); }
    void OnTestIterationEnd(const UnitTest& u, int i) override {
        if (refused_.empty()) return printer_->OnTestIterationEnd(u, i);
        std::printf("[==========] %d tests ran.\n", u.test_to_run_count());
        std::printf("[  FAILED  ] %zu tests skipped without naming a platform, listed below:\n", refused_.size());
        for (const auto& name : refused_) std::printf("[  FAILED  ] %s\n", name.c_str());
        // Refused tests are not in gtest's failed count, so the two numbers do not overlap: 2
        // refused and 3 failed are 5 different tests.
        if (u.failed_test_count() > 0) std::printf("[  FAILED  ] and %d failed tests\n", u.failed_test_count());
        std::fflush(stdout);
    }
    void OnTestProgramEnd(const UnitTest& u) override { printer_->OnTestProgramEnd(u); }

    bool refused_any() const { return !refused_.empty(); }

private:
    std::unique_ptr<::testing::TestEventListener> printer_;
    // Not cleared between iterations, so under --gtest_repeat a refusal in an early iteration
    // still fails the whole run.
    std::vector<std::string> refused_;
};

}  // namespace

namespace dunmora::testing {

int run_all_tests_strictly() {
    ::testing::TestEventListeners& listeners = UnitTest::GetInstance()->listeners();
    // Release gives up gtest's ownership of the default printer. Without it the printer would stay
    // registered and print each event a second time, including the skips held back here.
    auto* strict = new StrictPrinter(listeners.Release(listeners.default_result_printer()));
    listeners.Append(strict);  // owned by the listeners from here
    int rc = RUN_ALL_TESTS();
    // Listing runs no test, so it must return before the check below that could turn it into a
    // failure.
    if (GTEST_FLAG_GET(list_tests)) return rc;
    // gtest treats a skipped test as no failure, so RUN_ALL_TESTS can return 0 despite refusals,
    // and the code has to be raised here.
    if (strict->refused_any()) rc = 1;
    // Counts the tests the filter selected, without disabled ones. A mistyped filter selects none,
    // which gtest by itself may report as success.
    if (UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::printf("[  FAILED  ] no test ran (filter \"%s\")\n", GTEST_FLAG_GET(filter).c_str());
        rc = 1;
    }
    std::fflush(stdout);
    return rc;
}

}  // namespace dunmora::testing

