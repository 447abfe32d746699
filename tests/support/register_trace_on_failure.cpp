// Prints the last register accesses of the board under test when a test
// fails, if the board keeps a register trace (BOARD_TRACE_REGISTERS=n, or
// SimulatedBoard::traceRegisters in the test). Installed for every test
// binary that links the support code.
#include "harness/simulated_board.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

constexpr std::size_t kAccessesShown = 40;

class RegisterTraceOnFailure : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        if (!result.failed())
            return;
        harness::SimulatedBoard* board = harness::SimulatedBoard::current();
        if (board == nullptr)
            return;
        std::string text = board->lastRegisterAccesses(kAccessesShown);
        if (!text.empty())
            std::printf("The last register accesses before the failure:\n%s", text.c_str());
    }
};

const bool g_installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new RegisterTraceOnFailure);
    return true;
}();

} // namespace
