#include "harness/forced_interrupts.h"

#include "chip/at91sam9263.h"
#include "platform/host.h"

#include <memory>

namespace harness {

namespace {

unsigned long long taken(Value vector)
{
    platform::InterruptStatistics s = platform::interruptStatistics(vector);
    return s.handled + s.defaulted;
}

Value usartVector(unsigned usart) { return at91::vectorOfPeripheral(at91::pid::kUs0 + usart); }

} // namespace

ForcedEvent ForcedEvent::canFrameReceived(std::function<sim::CanPeer&()> peer, const sim::CanFrame& frame)
{
    return ForcedEvent{"received CAN frame",
                       [peer, frame](SimulatedBoard& board) { peer().sendAt(board.now(), frame); },
                       at91::vectorOfPeripheral(at91::pid::kCan), 2 * sim::kMs};
}

ForcedEvent ForcedEvent::canTransmitCompletion()
{
    return ForcedEvent{"CAN transmit completion", nullptr, at91::vectorOfPeripheral(at91::pid::kCan), 2 * sim::kMs};
}

ForcedEvent ForcedEvent::dmxBreak(unsigned usart)
{
    return ForcedEvent{"DMX break",
                       [usart](SimulatedBoard& board) {
                           sim::DmxController& line = *board.board().serialPort(usart).controller;
                           line.space(176 * sim::kUs);
                           line.mark(12 * sim::kUs);
                       },
                       usartVector(usart), 200 * sim::kUs};
}

ForcedEvent ForcedEvent::receivedCharacter(unsigned usart, uint8_t value)
{
    return ForcedEvent{"received character",
                       [usart, value](SimulatedBoard& board) {
                           board.board().serialPort(usart).controller->character(value);
                       },
                       usartVector(usart), 100 * sim::kUs};
}

void ForcedInterrupt::arm()
{
    armed_ = true;
    count_ = 0;
    board_.board().bus().setBeforeAccess([this] { beforeAccess(); });
}

void ForcedInterrupt::disarm()
{
    armed_ = false;
    board_.board().bus().setBeforeAccess(nullptr);
}

void ForcedInterrupt::beforeAccess()
{
    if (!armed_ || forcing_ || platform::inInterrupt())
        return;
    if (++count_ == k_)
        force();
}

void ForcedInterrupt::force()
{
    fired_ = true;
    forcing_ = true;
    unsigned long long before = taken(event_.vector);
    if (event_.start)
        event_.start(board_);
    // The task is held at this access while the event happens and its
    // interrupt is taken (or the time limit passes).
    Value vector = event_.vector;
    board_.board().scheduler().runUntil(board_.now() + event_.within,
                                        [vector, before] { return taken(vector) != before; });
    forcing_ = false;
}

WalkResult ForcedInterruptWalk::walk(const Run& run)
{
    WalkResult result;
    for (unsigned k = 1; k <= limit_ + 1; ++k) {
        bool fired = false;
        {
            SimulatedBoard board(settings_);
            ForcedInterrupt forcing(board, event_, k);
            run(board, forcing);
            forcing.disarm();
            fired = forcing.fired();
            if (!fired)
                result.accesses = forcing.accesses();
        }
        ++result.runs;
        if (!fired) {
            result.complete = true;
            return result;
        }
        if (keepGoing_ && !keepGoing_())
            return result;
    }
    result.accesses = limit_;
    return result;
}

} // namespace harness
