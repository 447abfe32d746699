// Forced interrupts: a task-level call run again and again on a freshly
// prepared board, with a chosen peripheral event forced at its k-th register
// access, for k = 1, 2, ... until the call completes without reaching k.
//
// Forcing the event at access k: just before the call's k-th access (counted
// in task context only), the event is started from outside (a frame sent by a
// peer, a break on the line, ...) and the task is held there while the
// simulation runs until the event's vector has been taken once (or the
// event's time limit passes: a masked vector, or an event that raises no
// interrupt); then the access proceeds. A task can be held that long on the
// chip (a higher-priority task, another handler), so every window in which a
// handler shares state with the call is walked: a missing mask, a missing
// atomic step or a wrong order shows in the run's check.
//
// Each run builds its own SimulatedBoard (one exists at a time), so the
// caller holds no board of its own during a walk.
#pragma once

#include "harness/simulated_board.h"
#include "sim/can_bus.h"

#include <functional>

namespace harness {

// A peripheral event to force, with the vector its interrupt comes on.
struct ForcedEvent {
    const char* name;
    // Starts the event from outside; empty when it is already under way
    // (the end of a frame on the bus, a transfer in progress).
    std::function<void(SimulatedBoard&)> start;
    Value vector;
    // The longest the event takes to raise its interrupt.
    sim::Time within;

    // A frame from a node on the board's CAN bus. Each run has its own
    // board, so `peer` answers the run's node (e.g. a pointer the run sets).
    static ForcedEvent canFrameReceived(std::function<sim::CanPeer&()> peer, const sim::CanFrame& frame);
    // The frame the controller has on the bus finishes (its completion).
    static ForcedEvent canTransmitCompletion();
    // A break (176 us, then 12 us of mark) on the line of USART `usart`.
    static ForcedEvent dmxBreak(unsigned usart);
    // One character on the line of USART `usart`.
    static ForcedEvent receivedCharacter(unsigned usart, uint8_t value);
};

// What one run sees of the forcing.
class ForcedInterrupt {
public:
    // The access at which this run forces the event (1 = the first).
    unsigned k() const { return k_; }
    // Starts counting the call's register accesses; call it just before
    // the task-level call. disarm() (or the end of the run) stops it.
    void arm();
    void disarm();
    // Whether the event was forced in this run (the call reached access k).
    bool fired() const { return fired_; }
    // Task-level accesses counted since arm().
    unsigned accesses() const { return count_; }

private:
    friend class ForcedInterruptWalk;
    ForcedInterrupt(SimulatedBoard& board, const ForcedEvent& event, unsigned k)
        : board_(board), event_(event), k_(k)
    {
    }
    void beforeAccess();
    void force();

    SimulatedBoard& board_;
    const ForcedEvent& event_;
    unsigned k_;
    unsigned count_ = 0;
    bool armed_ = false;
    bool fired_ = false;
    bool forcing_ = false;
};

struct WalkResult {
    unsigned accesses = 0; // task-level accesses of the call when nothing is forced
    unsigned runs = 0;     // runs made (accesses + 1 when the walk completes)
    bool complete = false; // every k walked (not stopped, limit not reached)
};

class ForcedInterruptWalk {
public:
    using Run = std::function<void(SimulatedBoard&, ForcedInterrupt&)>;

    explicit ForcedInterruptWalk(ForcedEvent event, BoardSettings settings = BoardSettings::fromEnvironment())
        : event_(std::move(event)), settings_(std::move(settings))
    {
    }
    // Walks at most `limit` accesses (a call that polls for ever).
    ForcedInterruptWalk& limit(unsigned accesses)
    {
        limit_ = accesses;
        return *this;
    }
    // Asked after each run; false stops the walk (e.g. at the first
    // failure, so one fault does not print a thousand times).
    ForcedInterruptWalk& keepGoingWhile(std::function<bool()> predicate)
    {
        keepGoing_ = std::move(predicate);
        return *this;
    }

    // `run` prepares the board state, arms the forcing, makes the call and
    // checks the outcome; it is called for k = 1, 2, ...
    WalkResult walk(const Run& run);

private:
    ForcedEvent event_;
    BoardSettings settings_;
    unsigned limit_ = 20000;
    std::function<bool()> keepGoing_;
};

} // namespace harness
