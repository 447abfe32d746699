// The AT91SAM9263 CAN controller: 16 mailboxes on a CAN bus.
//
// As the chip does it:
// - CAN_BR gives the bit time: (1 + PROPAG+1 + PHASE1+1 + PHASE2+1) time
//   quanta of (BRP + 1) master-clock cycles (from the PMC model).
// - Setting CANEN (with the peripheral clock on, LPM clear) lets the
//   controller synchronise on 11 recessive bits; then WAKEUP is set and
//   SLEEP cleared. LPM makes it finish what it is sending and enter low
//   power: SLEEP set, WAKEUP cleared.
// - A transmit mailbox (MOT 3) shows MRDY as soon as it is set up; MTCR
//   with MDLC/MRTR in CAN_MCR requests the transfer and clears MRDY, which
//   is set again when the frame has been acknowledged (or aborted, with
//   MABT). Among requested mailboxes the lowest PRIOR, then the lowest
//   number goes first. An unacknowledged frame is sent again (unless DRPT).
// - A receive mailbox (MOT 1) stores the first accepted frame (data or
//   remote), shows MRDY and keeps it until MTCR frees it; a frame that finds
//   every accepting mailbox full is lost and MMI set (on the highest-
//   numbered accepting mailbox, the end of the chain). MOT 2 overwrites and
//   sets MMI. Acceptance: ((MID XOR id) AND MAM) == 0 over bits 0-29, the
//   frame's id given as the registers hold it (extended: id | MIDE;
//   standard: id << 18), so with MIDE set in MAM the format must match.
//   A frame goes to the lowest-numbered enabled free mailbox that accepts it.
// - Consumer (MOT 4): MTCR sends a remote frame, then the mailbox receives
//   the answer. Producer (MOT 5): MTCR arms it; a matching remote frame is
//   answered with the mailbox's data, after which MRDY is set.
// - CAN_SR bits 0-15 follow each mailbox's MRDY whatever CAN_IMR holds;
//   ERRA/WARN/ERRP/BOFF follow the error counters (TEC +8 per transmit
//   error, -1 per frame sent; an error-passive sender's acknowledgement
//   error does not count, as ISO 11898 has it, so a node alone on the bus
//   stays error passive at 128; TEC above 255 is bus off, left after 128 x
//   11 recessive bits); CERR/SERR/AERR/FERR/BERR, TOVF and TSTP are latched
//   and cleared by reading CAN_SR. The interrupt (source 12) is
//   (CAN_SR AND CAN_IMR) != 0.
// - Frames leave only while CANTX (PA13) is given to the controller; its
//   input always sees the bus (the PIO does not cut peripheral inputs).
//
// Simplified: the registers can be written whatever the peripheral clock
// (the controller only runs with it); on a bus that has been idle for 11 bit
// times the controller counts that quiet time, so WAKEUP is set at once; the
// timer does not raise TOVF; MFID is computed from MID and MAM on reading;
// the timestamp of a mailbox is taken at the end of the frame.
#pragma once

#include "sim/bus.h"
#include "sim/can_bus.h"
#include "sim/faults.h"
#include "sim/interrupt_lines.h"
#include "sim/pmc.h"

#include <cstdint>
#include <functional>

namespace sim {

class CanController : public Peripheral, public CanBus::Node, private EventTarget {
public:
    // What a transmit (or consumer) mailbox's MSR shows after its frame went
    // out: AsTheChip leaves MDLC and MRTR as they were ("no action" in the
    // datasheet's MSR table); Loaded loads them from the frame sent.
    enum class TransmitMsr { AsTheChip, Loaded };

    CanController(Scheduler& scheduler, Faults& faults, Pmc& pmc, InterruptLines& lines, unsigned peripheralId);

    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    const char* registerName(uint32_t offset) const override;

    void setTransmitMsr(TransmitMsr model) { transmitMsr_ = model; }
    TransmitMsr transmitMsr() const { return transmitMsr_; }

    void attach(CanBus& bus);
    CanBus* bus() const { return bus_; }
    // Whether the CANTX pin is given to the controller (the board wires it).
    void setTxConnected(std::function<bool()> connected) { txConnected_ = std::move(connected); }

    // The bit time CAN_BR and the master clock give, ns (0: not valid).
    double bitNs() const override;
    // CAN_SR as the next read would return it (without clearing anything).
    uint32_t status() const;
    unsigned tec() const { return tec_; }
    unsigned rec() const { return rec_; }
    bool busOff() const { return busOff_; }
    bool synchronized() const { return synced_; }
    uint64_t framesSent() const { return framesSent_; }
    uint64_t framesReceived() const { return framesReceived_; }
    uint64_t framesLost() const { return framesLost_; }

    // CanBus::Node
    bool pending(CanFrame& frame) override;
    void started() override;
    void finished(const CanFrame& frame, CanBus::Outcome outcome) override;
    void received(const CanFrame& frame) override;
    void receiveError() override;
    bool acknowledges() const override;
    void dominantBits() override;
    void released() override;

private:
    struct Mailbox {
        uint32_t mmr = 0, mam = 0, mid = 0, mdl = 0, mdh = 0;
        uint8_t mdlc = 0;
        bool mrtr = false, mabt = false, mrdy = false, mmi = false;
        uint16_t stamp = 0;
        uint8_t txDlc = 0;   // from the last CAN_MCR write
        bool txRtr = false;
        bool requested = false; // a transfer waits for the bus
        bool awaiting = false;  // consumer: remote sent, answer awaited
        bool armed = false;     // producer: answers the next remote frame
        bool abortRequested = false;
        uint64_t generation = 0;
        uint32_t mot() const { return (mmr >> 24) & 7u; }
    };
    enum : uint32_t { kSyncCheck = 1, kSuspendEnd = 2, kRecover = 3, kDetachedAttempt = 4 };

    void onEvent(uint32_t tag, uint64_t arg) override;
    bool clocked() const;
    bool operational() const;
    bool txConnected() const { return !txConnected_ || txConnected_(); }
    bool hasRequest() const;
    int chooseMailbox() const;
    CanFrame frameOf(const Mailbox& mb) const;
    uint16_t timer() const;

    void writeMode(uint32_t value);
    void writeMailbox(unsigned n, uint32_t reg, uint32_t value);
    void transferCommand(unsigned n);
    void abort(unsigned n);
    void trySync();
    void checkSleep();
    void transmitError(bool acknowledgeError, bool bitError);
    void enterBusOff();
    void wantBus();
    void store(Mailbox& mb, const CanFrame& frame);
    void update();

    Scheduler& scheduler_;
    Faults& faults_;
    Pmc& pmc_;
    InterruptLines& lines_;
    unsigned pid_;
    CanBus* bus_ = nullptr;
    std::function<bool()> txConnected_;

    TransmitMsr transmitMsr_ = TransmitMsr::AsTheChip;
    uint32_t mr_ = 0;
    uint32_t imr_ = 0;
    uint32_t br_ = 0;
    uint32_t latched_ = 0; // TOVF, TSTP and the error events
    uint16_t timestp_ = 0;
    Time timerBase_ = 0;
    unsigned tec_ = 0;
    unsigned rec_ = 0;
    bool busOff_ = false;
    bool synced_ = false;
    bool sleep_ = false;
    bool syncScheduled_ = false;
    bool detachedScheduled_ = false;
    uint64_t recoverGeneration_ = 0;
    Time suspendUntil_ = 0;
    int candidate_ = -1;
    int inFlight_ = -1;
    uint64_t inFlightGeneration_ = 0;
    Mailbox mb_[16];
    uint64_t framesSent_ = 0;
    uint64_t framesReceived_ = 0;
    uint64_t framesLost_ = 0;
};

} // namespace sim
