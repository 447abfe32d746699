/*
 * Keeps pending events in a binary heap and runs them one by one, moving the clock to each event's
 * time.
 */
#include "sim/scheduler.h"

#include <algorithm>

namespace sim {

void Scheduler::at(Time t, EventTarget* target, uint32_t tag, uint64_t arg)
{
    // A past time is raised to now_: time 5 at clock 8 runs at 8.
    heap_.push_back(Event{t < now_ ? now_ : t, sequence_++, target, tag, arg});
    std::push_heap(heap_.begin(), heap_.end(), Later{});
}

bool Scheduler::runNext(Time limit)
{
    if (heap_.empty() || heap_.front().time > limit)
        return false;
    std::pop_heap(heap_.begin(), heap_.end(), Later{});
    // Copied and removed before the call, since the handler may schedule more and reallocate
    // heap_.
    Event event = heap_.back();
    heap_.pop_back();
    now_ = event.time;
    ++eventsRun_;
    event.target->onEvent(event.tag, event.arg);
    if (afterEvent_)
        afterEvent_();
    return true;
}

void Scheduler::runUntil(Time t)
{
    while (runNext(t)) {
    }
    if (t > now_)
        now_ = t;
}

bool Scheduler::runUntil(Time t, const std::function<bool()>& pred)
{
    if (pred())
        return true;
    while (runNext(t)) {
        if (pred())
            return true;
    }
    if (t > now_)
        now_ = t;
    return pred();
}

} // namespace sim
