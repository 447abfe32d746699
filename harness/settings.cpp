#include "harness/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace harness {

namespace {

void readBreakCharacter(BoardSettings& settings)
{
    const char* text = std::getenv("BOARD_BREAK_CHARACTER");
    if (text == nullptr || *text == '\0')
        return;
    if (std::strcmp(text, "none") == 0)
        settings.breakCharacter = sim::Usart::BreakCharacter::None;
    else if (std::strcmp(text, "zero") == 0)
        settings.breakCharacter = sim::Usart::BreakCharacter::Zero;
    else
        std::fprintf(stderr, "BOARD_BREAK_CHARACTER=%s: expected none or zero\n", text);
}

} // namespace

BoardSettings BoardSettings::fromEnvironment()
{
    BoardSettings settings;
    readBreakCharacter(settings);
    return settings;
}

} // namespace harness
