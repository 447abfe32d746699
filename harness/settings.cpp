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

void readTiming(BoardSettings& settings)
{
    const char* text = std::getenv("BOARD_TIMING");
    if (text == nullptr || *text == '\0')
        return;
    for (const CpuTiming& timing : {CpuTiming::realistic(), CpuTiming::pessimistic(), CpuTiming::zero()})
        if (std::strcmp(text, timing.name) == 0) {
            settings.timing = timing;
            return;
        }
    std::fprintf(stderr, "BOARD_TIMING=%s: expected realistic, pessimistic or zero\n", text);
}

// BOARD_ACCESS_CYCLES and BOARD_INTERRUPT_LATENCY_NS override one figure.
void readTimingFigures(BoardSettings& settings)
{
    if (const char* text = std::getenv("BOARD_ACCESS_CYCLES"))
        settings.timing.accessCycles = static_cast<unsigned>(std::strtoul(text, nullptr, 10));
    if (const char* text = std::getenv("BOARD_INTERRUPT_LATENCY_NS"))
        settings.timing.interruptLatency = std::strtoull(text, nullptr, 10);
}

void readDataCache(BoardSettings& settings)
{
    const char* text = std::getenv("BOARD_DATA_CACHE");
    if (text == nullptr || *text == '\0')
        return;
    if (std::strcmp(text, "on") == 0)
        settings.dataCache = true;
    else if (std::strcmp(text, "off") == 0)
        settings.dataCache = false;
    else
        std::fprintf(stderr, "BOARD_DATA_CACHE=%s: expected on or off\n", text);
}

void readBoot(BoardSettings& settings)
{
    const char* text = std::getenv("BOARD_BOOT");
    if (text == nullptr || *text == '\0')
        return;
    if (std::strcmp(text, "bringup") == 0)
        settings.boardBringUp = true;
    else if (std::strcmp(text, "standin") == 0)
        settings.boardBringUp = false;
    else
        std::fprintf(stderr, "BOARD_BOOT=%s: expected bringup or standin\n", text);
}

void readCanTransmitMsr(BoardSettings& settings)
{
    const char* text = std::getenv("BOARD_CAN_TX_MSR");
    if (text == nullptr || *text == '\0')
        return;
    if (std::strcmp(text, "chip") == 0)
        settings.canTransmitMsr = sim::CanController::TransmitMsr::AsTheChip;
    else if (std::strcmp(text, "loaded") == 0)
        settings.canTransmitMsr = sim::CanController::TransmitMsr::Loaded;
    else
        std::fprintf(stderr, "BOARD_CAN_TX_MSR=%s: expected chip or loaded\n", text);
}

} // namespace

CpuTiming CpuTiming::realistic() { return CpuTiming{"realistic", 6, 2 * sim::kUs}; }
CpuTiming CpuTiming::pessimistic() { return CpuTiming{"pessimistic", 30, 20 * sim::kUs}; }
CpuTiming CpuTiming::zero() { return CpuTiming{"zero", 0, 0}; }
std::vector<CpuTiming> CpuTiming::both() { return {realistic(), pessimistic()}; }

BoardSettings BoardSettings::fromEnvironment()
{
    BoardSettings settings;
    readBreakCharacter(settings);
    readTiming(settings);
    readTimingFigures(settings);
    readDataCache(settings);
    readCanTransmitMsr(settings);
    if (const char* text = std::getenv("BOARD_TRACE_REGISTERS"))
        settings.traceRegisters = static_cast<unsigned>(std::strtoul(text, nullptr, 10));
    readBoot(settings);
    return settings;
}

} // namespace harness
