// The peripheral DMA controller channel pair of one peripheral: a receive
// and a transmit channel, each with a current and a next transfer.
//
// As the chip does it: when a current count reaches 0 and the next count is
// not 0, the next pointer and count move into the current ones and the next
// pointer and count become 0 (also when the next count is written while the
// current one is 0). ENDRX (ENDTX) is set when the current count reaches 0 and
// stays set until a non-zero count is written to the current or next count
// register; the automatic hand-over does not clear it. RXBUFF (TXBUFE)
// follows the counters: set while both counts are 0. The datasheet's PDC
// chapter describes it as set when the current count reaches zero with the
// next count also zero, and reset by writing a non-zero value to either
// count: a level of the two counts meets every part of that (unlike ENDRX,
// which the hand-over would clear); the text is silent on a zero written to
// a counter, which as a level raises the flag at once (so it does after
// reset). Writing a count of 0 sets no ENDRX (ENDTX). A memory access outside DMA memory is a bus fault (reported
// to Faults) and stops the channel.
#pragma once

#include "sim/faults.h"
#include "sim/scheduler.h"

#include <cstdint>

namespace sim {

class Pdc {
public:
    Pdc(Scheduler& scheduler, Faults& faults, const char* name)
        : scheduler_(scheduler), faults_(faults), name_(name)
    {
    }

    uint32_t read(uint32_t offset) const;
    void write(uint32_t offset, uint32_t value);

    bool rxEnabled() const { return rxEnabled_; }
    bool txEnabled() const { return txEnabled_; }
    bool rxReady() const { return rxEnabled_ && rcr_ != 0; }
    bool txReady() const { return txEnabled_ && tcr_ != 0; }

    // The peripheral hands one received byte to the channel (rxReady()).
    void receive(uint8_t byte);
    // The peripheral takes one byte to send when txReady(); false when the
    // channel had none or its memory read failed.
    bool transmit(uint8_t& byte);

    bool endrx() const { return endrx_; }
    bool rxbuff() const { return rcr_ == 0 && rncr_ == 0; }
    bool endtx() const { return endtx_; }
    bool txbufe() const { return tcr_ == 0 && tncr_ == 0; }

    uint64_t bytesReceived() const { return bytesReceived_; }
    uint64_t bytesTransmitted() const { return bytesTransmitted_; }

private:
    void handOverRx();
    void handOverTx();
    uint8_t* memory(uint32_t address, const char* what);

    Scheduler& scheduler_;
    Faults& faults_;
    const char* name_;
    uint32_t rpr_ = 0, rcr_ = 0, rnpr_ = 0, rncr_ = 0;
    uint32_t tpr_ = 0, tcr_ = 0, tnpr_ = 0, tncr_ = 0;
    bool rxEnabled_ = false;
    bool txEnabled_ = false;
    bool endrx_ = false;
    bool endtx_ = false;
    uint64_t bytesReceived_ = 0;
    uint64_t bytesTransmitted_ = 0;
};

} // namespace sim
