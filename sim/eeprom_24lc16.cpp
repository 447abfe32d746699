#include "sim/eeprom_24lc16.h"

namespace sim {

Eeprom24lc16::Eeprom24lc16(Scheduler& scheduler, I2cBus& bus) : scheduler_(scheduler), bus_(bus)
{
    memory_.fill(0xFF);
    bus_.attach(this);
}

void Eeprom24lc16::write(unsigned address, const std::vector<uint8_t>& bytes)
{
    for (size_t i = 0; i < bytes.size(); ++i)
        memory_[(address + i) % kSize] = bytes[i];
}

bool Eeprom24lc16::address(uint8_t byte)
{
    if (!present_ || !powered_ || (byte & 0xF0u) != 0xA0u)
        return false;
    if (busy_) {
        ++refusedWhileBusy_;
        return false;
    }
    block_ = (byte >> 1) & 7u;
    if (byte & 1u) {
        // The block bits of a read's control byte select the block; the
        // counter keeps its place within it.
        counter_ = static_cast<uint16_t>(block_ * 256u + (counter_ & 0xFFu));
        state_ = State::Reading;
    } else {
        state_ = State::WordAddress;
    }
    return true;
}

bool Eeprom24lc16::writeByte(uint8_t byte)
{
    switch (state_) {
    case State::WordAddress:
        counter_ = static_cast<uint16_t>(block_ * 256u + byte);
        pageBase_ = static_cast<uint16_t>(counter_ & ~(kPageSize - 1));
        pageOffset_ = static_cast<uint8_t>(counter_ & (kPageSize - 1));
        pageFilled_ = 0;
        state_ = State::Data;
        return true;
    case State::Data:
        page_[pageOffset_] = byte;
        pageFilled_ = static_cast<uint16_t>(pageFilled_ | (1u << pageOffset_));
        pageOffset_ = static_cast<uint8_t>((pageOffset_ + 1) % kPageSize);
        return true;
    case State::Idle:
    case State::Reading: return false;
    }
    return false;
}

uint8_t Eeprom24lc16::readByte()
{
    uint8_t value = memory_[counter_];
    counter_ = static_cast<uint16_t>((counter_ + 1) % kSize);
    return value;
}

void Eeprom24lc16::start()
{
    // A START before the STOP abandons a page that was being loaded.
    if (state_ == State::Data)
        pageFilled_ = 0;
    state_ = State::Idle;
}

void Eeprom24lc16::stop()
{
    if (state_ == State::Data && pageFilled_ != 0 && powered_) {
        // The counter ends on the byte after the last one written (within
        // the page).
        busy_ = true;
        cycleBase_ = pageBase_;
        cyclePage_ = page_;
        cycleFilled_ = pageFilled_;
        unsigned count = 0;
        uint16_t first = 0xFFFF;
        for (unsigned i = 0; i < kPageSize; ++i) {
            if (cycleFilled_ & (1u << i)) {
                ++count;
                if (first == 0xFFFF)
                    first = static_cast<uint16_t>(pageBase_ + i);
            }
        }
        pageWrites_.push_back(PageWrite{scheduler_.now(), first, static_cast<uint8_t>(count)});
        counter_ = static_cast<uint16_t>(pageBase_ + pageOffset_);
        scheduler_.after(writeCycle_, this, 0, ++cycleId_);
    }
    pageFilled_ = 0;
    state_ = State::Idle;
}

void Eeprom24lc16::onEvent(uint32_t, uint64_t id)
{
    if (!busy_ || id != cycleId_)
        return;
    for (unsigned i = 0; i < kPageSize; ++i)
        if (cycleFilled_ & (1u << i))
            memory_[cycleBase_ + i] = cyclePage_[i];
    busy_ = false;
}

void Eeprom24lc16::cutPowerAtClock(uint64_t clock, std::function<void()> onCut)
{
    cutCountdown_ = clock;
    onCut_ = std::move(onCut);
}

void Eeprom24lc16::clock()
{
    if (cutCountdown_ == 0 || !powered_)
        return;
    if (--cutCountdown_ == 0)
        powerCut();
}

void Eeprom24lc16::powerCut()
{
    powered_ = false;
    if (busy_) {
        // The cycle erases the page's bytes before it programs them.
        for (unsigned i = 0; i < kPageSize; ++i)
            if (cycleFilled_ & (1u << i))
                memory_[cycleBase_ + i] = 0xFF;
        busy_ = false;
    }
    pageFilled_ = 0;
    state_ = State::Idle;
    if (onCut_)
        onCut_();
}

} // namespace sim
