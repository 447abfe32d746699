// The command line's choices that modules read when the board has booted.
#pragma once

#include <string>

namespace boardsim {

struct Options {
    std::string vcdPath;         // --vcd FILE: the lines as a Value Change Dump
    bool traceRegisters = false; // --trace-registers
};

Options& options();

} // namespace boardsim
