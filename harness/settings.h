// Settings of the simulated board that choose between models of the chip:
// what the start of a break leaves in the USART (and, with the processor's
// timing, how long code takes). A board takes them when it is built; the
// defaults can be overridden for a whole test run through the environment,
// so the same suite runs under each model:
//   BOARD_BREAK_CHARACTER=none|zero
#pragma once

#include "sim/usart.h"

namespace harness {

struct BoardSettings {
    // The default model of a break's start (see sim::Usart::BreakCharacter).
    static constexpr sim::Usart::BreakCharacter kDefaultBreakCharacter = sim::Usart::BreakCharacter::None;

    sim::Usart::BreakCharacter breakCharacter = kDefaultBreakCharacter;

    // The defaults with the environment's overrides applied; an unknown
    // value is reported on stderr and the default kept.
    static BoardSettings fromEnvironment();
};

} // namespace harness
