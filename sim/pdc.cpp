/*
 * Moves bytes between a peripheral and memory through a receive and a transmit channel that work
 * alike but share no counters or flags. Register writes load pointers and counts; receive() and
 * transmit() then move one byte per call, advance the pointer and count down. At zero the end flag
 * is set before the hand-over, so a queued transfer goes on with the next byte while the flag
 * still marks the end of the first.
 */
#include "sim/pdc.h"

#include "chip/dma.h"
#include "chip/pdc.h"

#include <cstdio>

namespace sim {

uint32_t Pdc::read(uint32_t offset) const
{
    switch (offset) {
    case pdc::PERIPH_RPR: return rpr_;
    case pdc::PERIPH_RCR: return rcr_;
    case pdc::PERIPH_TPR: return tpr_;
    case pdc::PERIPH_TCR: return tcr_;
    case pdc::PERIPH_RNPR: return rnpr_;
    case pdc::PERIPH_RNCR: return rncr_;
    case pdc::PERIPH_TNPR: return tnpr_;
    case pdc::PERIPH_TNCR: return tncr_;
    case pdc::PERIPH_PTSR: return (rxEnabled_ ? pdc::RXTEN : 0u) | (txEnabled_ ? pdc::TXTEN : 0u);
    default: return 0;
    }
}

void Pdc::write(uint32_t offset, uint32_t value)
{
    uint32_t count = value & pdc::kCounterMask;
    switch (offset) {
    case pdc::PERIPH_RPR: rpr_ = value; break;
    case pdc::PERIPH_RCR:
        rcr_ = count;
        if (count != 0)
            endrx_ = false;
        // Writing 0 while a next transfer waits starts that one at once: with RNCR at 5, RCR reads
        // 5 afterwards and RNCR 0.
        handOverRx();
        break;
    case pdc::PERIPH_RNPR: rnpr_ = value; break;
    case pdc::PERIPH_RNCR:
        rncr_ = count;
        if (count != 0)
            endrx_ = false;
        handOverRx();
        break;
    case pdc::PERIPH_TPR: tpr_ = value; break;
    case pdc::PERIPH_TCR:
        tcr_ = count;
        if (count != 0)
            endtx_ = false;
        handOverTx();
        break;
    case pdc::PERIPH_TNPR: tnpr_ = value; break;
    case pdc::PERIPH_TNCR:
        tncr_ = count;
        if (count != 0)
            endtx_ = false;
        handOverTx();
        break;
    case pdc::PERIPH_PTCR:
        // Disable wins over enable when both are written.
        if (value & pdc::RXTEN)
            rxEnabled_ = true;
        if (value & pdc::RXTDIS)
            rxEnabled_ = false;
        if (value & pdc::TXTEN)
            txEnabled_ = true;
        if (value & pdc::TXTDIS)
            txEnabled_ = false;
        break;
    default: break;
    }
}

void Pdc::handOverRx()
{
    // The next pointer and counter move into the current ones and read 0
    // afterwards.
    if (rcr_ == 0 && rncr_ != 0) {
        rpr_ = rnpr_;
        rcr_ = rncr_;
        rnpr_ = 0;
        rncr_ = 0;
    }
}

void Pdc::handOverTx()
{
    if (tcr_ == 0 && tncr_ != 0) {
        tpr_ = tnpr_;
        tcr_ = tncr_;
        tnpr_ = 0;
        tncr_ = 0;
    }
}

uint8_t* Pdc::memory(uint32_t address, const char* what)
{
    // Checked byte by byte, so a transfer running past the end of memory faults only at the first
    // address outside it.
    uint8_t* p = dma::hostPointer(address, 1);
    if (p == nullptr) {
        char text[96];
        std::snprintf(text, sizeof text, "%s PDC %s at 0x%08X outside memory: bus fault", name_, what, address);
        faults_.report(scheduler_.now(), text);
    }
    return p;
}

void Pdc::receive(uint8_t byte)
{
    if (!rxReady())
        return;
    if (uint8_t* p = memory(rpr_, "write")) {
        *p = byte;
    } else {
        // A bus error stops the channel, as the AHB error does.
        rxEnabled_ = false;
        // Pointer and count stay at the failed byte, which is lost.
        return;
    }
    ++bytesReceived_;
    ++rpr_;
    // rxReady() ensured a non-zero count, so this cannot wrap. With RCR 1 and RNCR 4, this byte
    // sets endrx_ and leaves RCR 4, so rxbuff() stays false.
    if (--rcr_ == 0) {
        endrx_ = true;
        handOverRx();
    }
}

bool Pdc::transmit(uint8_t& byte)
{
    if (!txReady())
        return false;
    if (uint8_t* p = memory(tpr_, "read")) {
        byte = *p;
    } else {
        txEnabled_ = false;
        // The caller's byte is left unchanged.
        return false;
    }
    ++bytesTransmitted_;
    ++tpr_;
    if (--tcr_ == 0) {
        endtx_ = true;
        handOverTx();
    }
    return true;
}

} // namespace sim
