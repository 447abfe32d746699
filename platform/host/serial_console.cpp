// The console serial driver on the debug unit (port 0): the console's text
// is queued and sent by the DBGU's transmit interrupt on the system
// controller vector (6), so console output never waits for the line.
// Characters that find the queue full are counted as lost.
#include "bsp/at91sam926x.h"
#include "chip/at91sam9263.h"
#include "chip/dbgu.h"
#include "chip/mmio.h"
#include "chip/pio.h"
#include "platform/board_devices.h"
#include "platform/interrupt_controller.h"
#include "platform/host_board.h"
#include "platform/kernel_state.h"

namespace platform::detail {
void noteSerialInit(Value port, Value baud);
}

namespace {

constexpr uint32_t kSystemVector = at91::vectorOfPeripheral(at91::pid::kSysc);
constexpr size_t kQueueSize = 1u << 16;

struct SerialState {
    Value started;
    Value transmitting; // TXRDY interrupt enabled
    size_t head, tail;  // head - tail characters queued
    uint64_t lost;
    char queue[kQueueSize];
};
KERNEL_STATE SerialState serial;
KERNEL_STATE ChainedExceptionHandlerStruct serialHandler;

void dbguWrite(uint32_t offset, uint32_t value) { mmio::write32(at91::kDbguBase + offset, value); }

Value serialInterrupt(ChainedExceptionHandlerStruct*)
{
    uint32_t pending = mmio::read32(at91::kDbguBase + dbgu::DBGU_SR) &
                       mmio::read32(at91::kDbguBase + dbgu::DBGU_IMR);
    if ((pending & dbgu::SR_TXRDY) == 0)
        return 1;
    if (serial.head == serial.tail) {
        serial.transmitting = 0;
        dbguWrite(dbgu::DBGU_IDR, dbgu::SR_TXRDY);
        return 0;
    }
    char c = serial.queue[serial.tail++ % kQueueSize];
    dbguWrite(dbgu::DBGU_THR, static_cast<uint8_t>(c));
    return 0;
}

} // namespace

Error dev_at91sam926x_serial_init(Value port, Value baud)
{
    platform::detail::noteSerialInit(port, baud);
    if (port != 0 || baud == 0)
        return IllegalParameter;
    // DRXD and DTXD to the debug unit (peripheral A of PC30 and PC31).
    const uint32_t pins = pio::line(dbgu::kRxdLine) | pio::line(dbgu::kTxdLine);
    mmio::write32(at91::kPiocBase + pio::PIO_ASR, pins);
    mmio::write32(at91::kPiocBase + pio::PIO_PDR, pins);
    dbguWrite(dbgu::DBGU_IDR, 0xFFFFFFFFu);
    dbguWrite(dbgu::DBGU_CR, dbgu::CR_RSTRX | dbgu::CR_RSTTX | dbgu::CR_RXDIS | dbgu::CR_TXDIS);
    dbguWrite(dbgu::DBGU_MR, dbgu::MR_PAR_NONE);
    uint32_t mck = GetMasterClock();
    dbguWrite(dbgu::DBGU_BRGR, (mck + 8u * baud) / (16u * baud));
    dbguWrite(dbgu::DBGU_CR, dbgu::CR_RXEN | dbgu::CR_TXEN);
    serialHandler.Handler = serialInterrupt;
    serialHandler.Vector = kSystemVector;
    Error e = SetChainedExceptionHandler(&serialHandler, "Console Serial");
    if (e != 0)
        return e;
    serial.started = 1;
    EnableVector(kSystemVector);
    return Success;
}

namespace platform {

bool serialConsoleStarted() { return serial.started != 0; }
size_t serialConsoleQueued() { return serial.head - serial.tail; }
uint64_t serialConsoleLost() { return serial.lost; }

namespace detail {

void serialConsoleWrite(const char* text, size_t length)
{
    if (serial.started == 0)
        return;
    for (size_t i = 0; i < length; ++i) {
        if (serial.head - serial.tail == kQueueSize) {
            ++serial.lost;
            continue;
        }
        serial.queue[serial.head++ % kQueueSize] = text[i];
    }
    if (serial.transmitting == 0 && serial.head != serial.tail) {
        serial.transmitting = 1;
        dbguWrite(dbgu::DBGU_IER, dbgu::SR_TXRDY);
    }
}

} // namespace detail
} // namespace platform
