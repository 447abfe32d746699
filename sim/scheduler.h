// The one simulated clock and its event queue. Peripherals schedule events
// on it; whoever drives the simulation (a test, the tool) advances it.
#pragma once

#include "sim/time.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

class EventTarget {
public:
    virtual void onEvent(uint32_t tag, uint64_t arg) = 0;

protected:
    ~EventTarget() = default;
};

class Scheduler {
public:
    Time now() const { return now_; }

    // Schedules target->onEvent(tag, arg) at time t (not before now).
    // Events of the same time run in the order they were scheduled.
    void at(Time t, EventTarget* target, uint32_t tag, uint64_t arg = 0)
    {
        // A binary heap sifted in place: the new event is later than every
        // event of its time already queued (its sequence is the largest), so
        // it rises only past events strictly later than it.
        Time when = t < now_ ? now_ : t;
        size_t i = heap_.size();
        heap_.emplace_back();
        Event* h = heap_.data();
        while (i > 0) {
            size_t parent = (i - 1) / 2;
            if (h[parent].time <= when)
                break;
            h[i] = h[parent];
            i = parent;
        }
        Event& e = h[i];
        e.time = when;
        e.sequence = sequence_++;
        e.target = target;
        e.tag = tag;
        e.arg = arg;
    }
    void after(Time delay, EventTarget* target, uint32_t tag, uint64_t arg = 0)
    {
        at(now_ + delay, target, tag, arg);
    }

    // Runs every event up to and including time t, then sets the clock to t.
    void runUntil(Time t);
    // Runs events until pred() holds or time t passes; answers pred().
    bool runUntil(Time t, const std::function<bool()>& pred);

    // Called after every event (the processor takes its interrupts there).
    void setAfterEvent(std::function<void()> hook) { afterEvent_ = std::move(hook); }

    std::size_t pendingEvents() const { return heap_.size(); }
    uint64_t eventsRun() const { return eventsRun_; }

private:
    struct Event {
        Time time;
        uint64_t sequence;
        EventTarget* target;
        uint32_t tag;
        uint64_t arg;
    };
    // Heap order: the earliest time first, then the first scheduled.
    static bool earlier(const Event& a, const Event& b)
    {
        return a.time != b.time ? a.time < b.time : a.sequence < b.sequence;
    }
    void popFront();
    bool runNext(Time limit);

    Time now_ = 0;
    uint64_t sequence_ = 0;
    uint64_t eventsRun_ = 0;
    std::vector<Event> heap_;
    std::function<void()> afterEvent_;
};

} // namespace sim
