#include "sim/scheduler.h"

namespace sim {

void Scheduler::popFront()
{
    // The last event fills the hole at the root and sinks to its place.
    Event last = heap_.back();
    heap_.pop_back();
    size_t n = heap_.size();
    if (n == 0)
        return;
    Event* h = heap_.data();
    size_t i = 0;
    for (;;) {
        size_t child = 2 * i + 1;
        if (child >= n)
            break;
        if (child + 1 < n && earlier(h[child + 1], h[child]))
            ++child;
        if (!earlier(h[child], last))
            break;
        h[i] = h[child];
        i = child;
    }
    h[i] = last;
}

bool Scheduler::runNext(Time limit)
{
    if (heap_.empty() || heap_.front().time > limit)
        return false;
    const Event& front = heap_.front();
    Time time = front.time;
    EventTarget* target = front.target;
    uint32_t tag = front.tag;
    uint64_t arg = front.arg;
    popFront();
    now_ = time;
    ++eventsRun_;
    target->onEvent(tag, arg);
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
