// The port's line set-up: the clock divisor, the common USART reset, and
// the three configurations the port switches between (DMX/RDM receive,
// transmit, firmware receive at 125000 bit/s). Each switch resets the
// USART and both transfers; the callers set mode and rxState.
#include "kernel/7731-kernel/src/at91sam926x_dmx_internal.h"

namespace {

// TXD back to the USART, idle at mark.
void txdToUsart(DmxPortRecord* r)
{
    pioWrite(r, pio::PIO_SODR, r->txdLineMask);
    pioWrite(r, pio::PIO_PDR, r->txdLineMask);
    pioWrite(r, pio::PIO_OER, r->txdLineMask);
}

// The sequence both directions share once their sources are off: one
// control write that disables the side not wanted (TXDIS to receive,
// RXDIS to transmit), the resets and enables, the common reset at the
// bit rate, the transmit transfer on, the mode for the direction and the
// status cleared.
void usartDirectionReset(DmxPortRecord* r, uint32_t disable, uint32_t bitRate, uint32_t mode)
{
    usartWrite(r, usart::US_CR, disable);
    usartWrite(r, usart::US_CR, usart::RSTTX);
    usartWrite(r, usart::US_CR, usart::TXEN);
    usartWrite(r, usart::US_CR, usart::RSTRX);
    usartWrite(r, usart::US_CR, usart::RXEN);
    dmxCommonUsartReset(r, bitRate);
    pdcWrite(r, pdc::PERIPH_PTCR, pdc::TXTEN);
    usartWrite(r, usart::US_MR, mode);
    usartWrite(r, usart::US_CR, usart::RSTSTA);
}

// The line to receive at a bit rate: TXD to the USART, the bus released,
// receiver and transmitter reset, transfers cleared; no interrupt enabled.
void usartReceiveSetup(DmxPortRecord* r, uint32_t bitRate)
{
    txdToUsart(r);
    pioWrite(r, pio::PIO_CODR, r->driverEnableMask);
    usartWrite(r, usart::US_IDR, kUsIdrAllDriverSources);
    usartDirectionReset(r, usart::TXDIS, bitRate, kUsMrReceive);
}

} // namespace

void dmxTxdToUsart(DmxPortRecord* r) { txdToUsart(r); }

uint32_t dmxClockDivisor(uint32_t bitRate)
{
    // MCK / (16 x rate) to the nearest integer: ten times the quotient in
    // integers, then the last decimal digit rounds. A rate of 0 gives 0,
    // which stops the baud clock.
    if (bitRate == 0)
        return 0;
    uint64_t tenfold = 10ull * main_clock_freq / (16ull * bitRate);
    uint32_t divisor = static_cast<uint32_t>(tenfold / 10);
    if (tenfold % 10 >= 5)
        divisor += 1;
    return divisor;
}

void dmxCommonUsartReset(DmxPortRecord* r, uint32_t bitRate)
{
    usartWrite(r, usart::US_IDR, 0xFFFFFFFFu);
    usartWrite(r, usart::US_CR, usart::RSTRX | usart::RSTTX | usart::RXDIS | usart::TXDIS);
    usartWrite(r, usart::US_BRGR, dmxClockDivisor(bitRate));
    usartWrite(r, usart::US_TTGR, 0);
    pdcWrite(r, pdc::PERIPH_PTCR, pdc::RXTDIS);
    pdcWrite(r, pdc::PERIPH_PTCR, pdc::TXTDIS);
    pdcWrite(r, pdc::PERIPH_TNPR, 0);
    pdcWrite(r, pdc::PERIPH_TNCR, 0);
    pdcWrite(r, pdc::PERIPH_RNPR, 0);
    pdcWrite(r, pdc::PERIPH_RNCR, 0);
    pdcWrite(r, pdc::PERIPH_TPR, 0);
    pdcWrite(r, pdc::PERIPH_TCR, 0);
    pdcWrite(r, pdc::PERIPH_RPR, 0);
    pdcWrite(r, pdc::PERIPH_RCR, 0);
    pdcWrite(r, pdc::PERIPH_PTCR, pdc::RXTEN);
}

void switchUartToDmxReceiver(DmxPortRecord* r)
{
    pioWrite(r, pio::PIO_SODR, r->txdLineMask);
    usartReceiveSetup(r, r->baudRate);
    usartWrite(r, usart::US_IER, usart::RXBRK | usart::FRAME);
    usartWrite(r, usart::US_CR, usart::RXEN);
}

void switchUartToDmxTransmitter(DmxPortRecord* r)
{
    usartWrite(r, usart::US_IDR, kUsIdrAllDriverSources);
    pdcWrite(r, pdc::PERIPH_PTCR, pdc::RXTDIS | pdc::TXTDIS);
    pdcWrite(r, pdc::PERIPH_TCR, 0);
    usartDirectionReset(r, usart::RXDIS, r->baudRate, kUsMrTransmit);
    pioWrite(r, pio::PIO_SODR, r->driverEnableMask);
    usartWrite(r, usart::US_CR, usart::TXEN);

    // The reset above ends whatever step was under way. A step cut off
    // after its DMA had run out (waiting for the transmitter to be empty)
    // must not make the next step's first ENDTX look like its end.
    r->txEndPhase = 0;
}

void switchUartToFwReceiver(DmxPortRecord* r)
{
    // The receive configuration at the payload rate; baudRate is left alone
    // so that command 3 returns to the DMX rate. No interrupt is enabled
    // here: the caller enables the buffer-full one once the payload
    // transfer is programmed.
    usartReceiveSetup(r, kFwBitRate);
    usartWrite(r, usart::US_CR, usart::RXEN);
}
