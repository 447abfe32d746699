#include "sim/can_controller.h"

#include "chip/can.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim {

namespace {

constexpr unsigned kSyncBits = 11;
// 1408 recessive bits; at 1000 ns a bit, recovery takes 1.408 ms.
constexpr unsigned kBusOffRecoveryBits = 128 * 11;
constexpr unsigned kSuspendBits = 8;
constexpr uint32_t kLatchedMask = can::SR_TOVF | can::SR_TSTP | can::SR_CERR | can::SR_SERR | can::SR_AERR |
                                  can::SR_FERR | can::SR_BERR;

// The identifier of a frame as the mailbox registers hold it.
uint32_t registerId(const CanFrame& f)
{
    // A standard identifier of 0x123 becomes 0x048C0000. frameOf() does the reverse.
    return f.extended ? (f.id & can::MID_EXTENDED_MASK) | can::MID_MIDE : (f.id & 0x7FFu) << can::MID_MIDVA_SHIFT;
}

// MFID: the identifier bits MAM leaves free, packed from bit 0 up.
uint32_t familyId(uint32_t mid, uint32_t mam)
{
    // If MAM leaves only bits 18 and 20 free and MID has just bit 20 set, bit 18 goes to result
    // bit 0 and bit 20 to result bit 1, giving 2.
    uint32_t free = ~mam & can::MID_EXTENDED_MASK;
    uint32_t out = 0;
    unsigned k = 0;
    for (unsigned bit = 0; bit < 29; ++bit)
        if (free & (1u << bit))
            out |= ((mid >> bit) & 1u) << k++;
    return out;
}

} // namespace

CanController::CanController(Scheduler& scheduler, Faults& faults, Pmc& pmc, InterruptLines& lines,
                             unsigned peripheralId)
    : scheduler_(scheduler), faults_(faults), pmc_(pmc), lines_(lines), pid_(peripheralId)
{
}

// Until this has run bus_ is null, operational() is false and requested transfers stay in their
// mailboxes.
void CanController::attach(CanBus& bus)
{
    bus_ = &bus;
    bus.attach(this, "fixture CAN");
}

bool CanController::clocked() const { return pmc_.peripheralClockEnabled(pid_); }

double CanController::bitNs() const
{
    uint32_t brp = (br_ & can::BR_BRP_MASK) >> can::BR_BRP_SHIFT;
    double mck = pmc_.masterClockHz();
    // Callers take 0 as "no valid bit time": trySync() refuses to synchronise and timer() reads 0,
    // which also avoids dividing by it.
    if (brp == 0 || mck <= 0.0)
        return 0.0; // BRP 0 is not allowed
    // PROPAG, PHASE1 and PHASE2 all 2 give 1 + 3 + 3 + 3 = 10 quanta; with BRP 9 and a 100 MHz
    // master clock that is 1000 ns a bit.
    unsigned quanta = 1 + ((br_ & can::BR_PROPAG_MASK) >> can::BR_PROPAG_SHIFT) + 1 +
                      ((br_ & can::BR_PHASE1_MASK) >> can::BR_PHASE1_SHIFT) + 1 +
                      ((br_ & can::BR_PHASE2_MASK) >> can::BR_PHASE2_SHIFT) + 1;
    return quanta * (brp + 1) * 1e9 / mck;
}

bool CanController::operational() const
{
    // Sleep, bus off and lost synchronisation each stop the node without touching the mailboxes,
    // so waiting requests survive and are taken up when wantBus() next runs.
    return (mr_ & can::MR_CANEN) && clocked() && synced_ && !sleep_ && !busOff_ && bus_ != nullptr;
}

uint16_t CanController::timer() const
{
    double bit = bitNs();
    if (!(mr_ & can::MR_CANEN) || bit <= 0.0)
        return 0;
    // Counted from timerBase_ with the present bit time, so a new CAN_BR rescales the whole
    // elapsed time. The cast to 64 bits before masking makes the count wrap from 65535 to 0.
    return static_cast<uint16_t>(static_cast<uint64_t>((scheduler_.now() - timerBase_) / bit) & 0xFFFFu);
}

uint32_t CanController::status() const
{
    uint32_t v = 0;
    for (unsigned n = 0; n < 16; ++n)
        if (mb_[n].mrdy)
            v |= 1u << n;
    if (busOff_) {
        v |= can::SR_BOFF;
    } else {
        // The two tests overlap: a counter of 130 shows ERRP and WARN together, one of 100 shows
        // ERRA and WARN. Bus off replaces all three.
        if (tec_ >= 128 || rec_ >= 128)
            v |= can::SR_ERRP;
        else
            v |= can::SR_ERRA;
        if (tec_ >= 96 || rec_ >= 96)
            v |= can::SR_WARN;
    }
    if (sleep_)
        v |= can::SR_SLEEP;
    if (synced_)
        v |= can::SR_WAKEUP;
    v |= latched_;
    // Busy receiving means that the bus carries a frame that is not this controller's own.
    if (bus_ != nullptr && !bus_->idle() && inFlight_ < 0 && operational())
        v |= can::SR_RBSY;
    if (inFlight_ >= 0)
        v |= can::SR_TBSY;
    return v;
}

// The line is a level worked out afresh from status(), so calling this more often than needed does
// no harm.
void CanController::update() { lines_.set(pid_, (status() & imr_) != 0); }

// --- registers --------------------------------------------------------------------

uint32_t CanController::read(uint32_t offset)
{
    if (offset >= can::kMailboxBase && offset < can::kBlockSize) {
        Mailbox& mb = mb_[(offset - can::kMailboxBase) / can::kMailboxStride];
        switch ((offset - can::kMailboxBase) % can::kMailboxStride) {
        case can::CAN_MMR: return mb.mmr;
        case can::CAN_MAM: return mb.mam;
        case can::CAN_MID: return mb.mid;
        case can::CAN_MFID: return familyId(mb.mid, mb.mam);
        case can::CAN_MSR: {
            uint32_t v = mb.stamp | static_cast<uint32_t>(mb.mdlc) << can::MSR_MDLC_SHIFT;
            if (mb.mrtr)
                v |= can::MSR_MRTR;
            if (mb.mabt)
                v |= can::MSR_MABT;
            if (mb.mrdy)
                v |= can::MSR_MRDY;
            if (mb.mmi)
                v |= can::MSR_MMI;
            // MMI is not part of status(), so clearing it needs no update(). A debugger-style peek
            // through read() would still lose the flag.
            mb.mmi = false; // cleared by reading
            return v;
        }
        case can::CAN_MDL: return mb.mdl;
        case can::CAN_MDH: return mb.mdh;
        default: return 0; // CAN_MCR is write-only
        }
    }
    switch (offset) {
    case can::CAN_MR: return mr_;
    case can::CAN_IMR: return imr_;
    case can::CAN_SR: {
        // The value is taken before the latched events are cleared, so the reader sees them once;
        // update() then drops the interrupt line if nothing else holds it.
        uint32_t v = status();
        latched_ = 0;
        update();
        return v;
    }
    case can::CAN_BR: return br_;
    case can::CAN_TIM: return timer();
    case can::CAN_TIMESTP: return timestp_;
    case can::CAN_ECR:
        // TEC can stand at 256 or more during bus off; the cap keeps it from spilling out of its
        // field.
        return std::min(rec_, 255u) << can::ECR_REC_SHIFT | std::min(tec_, 255u) << can::ECR_TEC_SHIFT;
    default: return 0;
    }
}

const char* CanController::registerName(uint32_t offset) const
{
    static const char* const names[] = {"MR", "IER", "IDR", "IMR", "SR", "BR", "TIM", "TIMESTP", "ECR", "TCR", "ACR"};
    static const char* const mailboxNames[] = {"MMR", "MAM", "MID", "MFID", "MSR", "MDL", "MDH", "MCR"};
    // "MB<n>.<register>" for each mailbox register, built once.
    static char mailboxText[can::kMailboxCount][8][12];
    static bool built = false;
    if (!built) {
        for (unsigned n = 0; n < can::kMailboxCount; ++n)
            for (unsigned r = 0; r < 8; ++r)
                std::snprintf(mailboxText[n][r], sizeof mailboxText[n][r], "MB%u.%s", n, mailboxNames[r]);
        built = true;
    }
    if ((offset & 3u) != 0)
        return nullptr;
    if (offset >= can::kMailboxBase && offset < can::kBlockSize)
        return mailboxText[(offset - can::kMailboxBase) / can::kMailboxStride]
                          [(offset - can::kMailboxBase) % can::kMailboxStride / 4];
    uint32_t index = offset / 4;
    return index < sizeof names / sizeof names[0] ? names[index] : nullptr;
}

void CanController::write(uint32_t offset, uint32_t value)
{
    if (offset >= can::kMailboxBase && offset < can::kBlockSize) {
        writeMailbox((offset - can::kMailboxBase) / can::kMailboxStride,
                     (offset - can::kMailboxBase) % can::kMailboxStride, value);
        update();
        return;
    }
    switch (offset) {
    case can::CAN_MR: writeMode(value); break;
    case can::CAN_IER: imr_ |= value; break;
    case can::CAN_IDR: imr_ &= ~value; break;
    case can::CAN_BR:
        // The write is reported but still takes effect.
        if (mr_ & can::MR_CANEN) {
            char text[96];
            std::snprintf(text, sizeof text, "CAN_BR written with 0x%08X while the CAN controller is enabled",
                          value);
            faults_.report(scheduler_.now(), text);
        }
        br_ = value & (can::BR_PHASE2_MASK | can::BR_PHASE1_MASK | can::BR_PROPAG_MASK | can::BR_SJW_MASK |
                       can::BR_BRP_MASK | can::BR_SMP);
        break;
    case can::CAN_TCR:
        if (value & can::TCR_TIMRST)
            timerBase_ = scheduler_.now();
        for (unsigned n = 0; n < 16; ++n)
            if (value & (1u << n))
                transferCommand(n);
        break;
    case can::CAN_ACR:
        for (unsigned n = 0; n < 16; ++n)
            if (value & (1u << n))
                abort(n);
        break;
    default: break;
    }
    update();
}

void CanController::writeMode(uint32_t value)
{
    uint32_t before = mr_;
    mr_ = value & 0xFFu;
    // Only the change from disabled to enabled restarts the timer; rewriting CAN_MR with CANEN
    // still set leaves it running.
    if ((mr_ & can::MR_CANEN) && !(before & can::MR_CANEN))
        timerBase_ = scheduler_.now();
    if (!(mr_ & can::MR_CANEN)) {
        // A disabled controller is no longer synchronised to the bus; a
        // frame already on the bus finishes there.
        synced_ = false;
    }
    if (mr_ & can::MR_LPM)
        checkSleep();
    // Clearing LPM wakes the controller through here: sleep_ falls only when trySync() succeeds.
    trySync();
    wantBus();
}

void CanController::writeMailbox(unsigned n, uint32_t reg, uint32_t value)
{
    Mailbox& mb = mb_[n];
    switch (reg) {
    case can::CAN_MMR:
        // A new set-up: whatever the mailbox was doing is forgotten (a frame
        // of it already on the bus finishes there, unreported).
        mb.mmr = value & (can::MMR_MTIMEMARK_MASK | can::MMR_PRIOR_MASK | can::MMR_MOT_MASK);
        // finished() compares this number with the one noted by started(), so the outcome of an
        // old frame cannot change the flags of the new set-up.
        ++mb.generation;
        mb.requested = mb.awaiting = mb.armed = mb.abortRequested = false;
        mb.mabt = mb.mmi = false;
        mb.mrdy = mb.mot() == can::MOT_TX; // a transmit mailbox is ready to be written
        break;
    case can::CAN_MAM: mb.mam = value & (can::MID_EXTENDED_MASK | can::MID_MIDE); break;
    case can::CAN_MID: mb.mid = value & (can::MID_EXTENDED_MASK | can::MID_MIDE); break;
    case can::CAN_MDL: mb.mdl = value; break;
    case can::CAN_MDH: mb.mdh = value; break;
    case can::CAN_MCR:
        // Length and RTR are kept before any transfer starts because frameOf() reads them later. A
        // transfer started through CAN_TCR uses the values of the last CAN_MCR write.
        mb.txDlc = static_cast<uint8_t>((value & can::MCR_MDLC_MASK) >> can::MCR_MDLC_SHIFT);
        mb.txRtr = (value & can::MCR_MRTR) != 0;
        // Abort comes before transfer: with both bits set, a transmit mailbox ends up requested,
        // with MABT and any deferred abort cleared again.
        if (value & can::MCR_MACR)
            abort(n);
        if (value & can::MCR_MTCR)
            transferCommand(n);
        break;
    default: break; // MFID and MSR are read-only
    }
}

void CanController::transferCommand(unsigned n)
{
    // What the command means depends on the mailbox type. Requests only set flags here; the frame
    // itself is built from the registers when pending() picks the mailbox.
    Mailbox& mb = mb_[n];
    switch (mb.mot()) {
    case can::MOT_TX:
        mb.requested = true;
        mb.mrdy = false;
        mb.mabt = false;
        mb.abortRequested = false;
        wantBus();
        break;
    case can::MOT_RX:
    case can::MOT_RX_OVERWRITE:
        mb.mrdy = false; // free for the next frame
        break;
    case can::MOT_CONSUMER:
        mb.requested = true; // the remote frame
        mb.awaiting = false;
        mb.mrdy = false;
        wantBus();
        break;
    case can::MOT_PRODUCER:
        mb.armed = true;
        mb.mrdy = false;
        break;
    default: break;
    }
}

void CanController::abort(unsigned n)
{
    Mailbox& mb = mb_[n];
    // The generation test tells a frame of the present set-up from one left on the bus by an
    // earlier set-up, which must not hold up this abort.
    if (inFlight_ == static_cast<int>(n) && inFlightGeneration_ == mb.generation) {
        // On the bus: the abort takes effect only if this attempt fails.
        mb.abortRequested = true;
        return;
    }
    // A mailbox with nothing outstanding, such as a receive mailbox, is left as it is and does not
    // show MABT.
    if (mb.requested || mb.awaiting || mb.armed) {
        mb.requested = mb.awaiting = mb.armed = false;
        mb.mabt = true;
        mb.mrdy = true;
    }
    // This may have been the last request that kept a controller with LPM set awake.
    checkSleep();
}

// --- power and synchronisation ---------------------------------------------------------

void CanController::trySync()
{
    // syncScheduled_ allows one outstanding check at a time, however often this is called.
    if (synced_ || syncScheduled_ || bus_ == nullptr)
        return;
    if (!(mr_ & can::MR_CANEN) || (mr_ & can::MR_LPM) || !clocked() || bitNs() <= 0.0)
        return;
    if (bus_->heldDominant())
        return; // released() tries again
    Time quiet = static_cast<Time>(std::llround(kSyncBits * bitNs()));
    // On a bus that is already quiet long enough synchronisation is immediate. wantBus() then
    // takes up requests made earlier, and must come after synced_ is set because it tests
    // operational().
    if (bus_->quietFor(quiet)) {
        synced_ = true;
        sleep_ = false;
        update();
        wantBus();
        return;
    }
    // The check runs trySync() again; if there was traffic meanwhile, it schedules another, until
    // 11 quiet bit times are found.
    syncScheduled_ = true;
    scheduler_.after(quiet, this, kSyncCheck);
}

void CanController::checkSleep()
{
    if (!(mr_ & can::MR_LPM) || sleep_)
        return;
    // Only requested transfers count: a consumer awaiting its answer or an armed producer does not
    // delay sleep.
    if (inFlight_ >= 0 || hasRequest())
        return; // pending transfers are sent first
    sleep_ = true;
    synced_ = false;
    update();
}

void CanController::onEvent(uint32_t tag, uint64_t arg)
{
    switch (tag) {
    case kSyncCheck:
        // Cleared first, since trySync() returns at once while it is set.
        syncScheduled_ = false;
        trySync();
        break;
    case kSuspendEnd: wantBus(); break;
    case kRecover:
        // Each new recovery wait raises the generation, so a timer from an earlier wait finds a
        // different number and does nothing.
        if (busOff_ && arg == recoverGeneration_ && bus_ != nullptr && !bus_->heldDominant()) {
            busOff_ = false;
            tec_ = rec_ = 0;
            update();
            wantBus();
        }
        break;
    case kDetachedAttempt:
        detachedScheduled_ = false;
        // Each attempt adds 8 to TEC, so from 0 the 32nd reaches 256 and the controller goes bus
        // off, which ends the attempts.
        if (operational() && hasRequest() && !txConnected()) {
            // Its start of frame never reaches the bus: the controller reads
            // back recessive where it sent dominant.
            transmitError(false, true);
        }
        wantBus(); // the line may have been given to the controller since
        break;
    default: break;
    }
    update();
}

void CanController::released()
{
    trySync();
    if (busOff_) {
        // The dominant stretch broke the run of recessive bits, so recovery counts from the start
        // again.
        ++recoverGeneration_;
        // The floor of 1 ns a bit keeps the delay above zero when CAN_BR gives no valid bit time.
        scheduler_.after(static_cast<Time>(std::llround(kBusOffRecoveryBits * std::max(bitNs(), 1.0))), this,
                         kRecover, recoverGeneration_);
    }
}

void CanController::wantBus()
{
    if (bus_ == nullptr || !operational() || !hasRequest())
        return;
    if (!txConnected()) {
        // Without CANTX the bus is not involved, so a timer stands in for the failed attempt; the
        // flag keeps repeated calls from stacking up several.
        if (!detachedScheduled_) {
            detachedScheduled_ = true;
            scheduler_.after(static_cast<Time>(std::llround((1 + kCanErrorFrameBits + kCanIntermissionBits) *
                                                            bitNs())),
                             this, kDetachedAttempt);
        }
        return;
    }
    bus_->kick();
}

// --- errors -------------------------------------------------------------------------

void CanController::enterBusOff()
{
    busOff_ = true;
    ++recoverGeneration_;
    // While the line is held dominant no timer starts; released() starts it.
    if (bus_ != nullptr && !bus_->heldDominant())
        scheduler_.after(static_cast<Time>(std::llround(kBusOffRecoveryBits * bitNs())), this, kRecover,
                         recoverGeneration_);
}

void CanController::transmitError(bool acknowledgeError, bool bitError)
{
    latched_ |= acknowledgeError ? can::SR_AERR : 0u;
    latched_ |= bitError ? can::SR_BERR : 0u;
    // Taken before TEC grows: from 0, sixteen unacknowledged attempts reach 128, and the
    // seventeenth adds nothing. Bit errors go on counting.
    bool passive = tec_ >= 128 || rec_ >= 128;
    if (!(acknowledgeError && passive))
        tec_ += 8;
    // For example 248 + 8 = 256. The counter keeps its value until kRecover clears it.
    if (tec_ > 255)
        enterBusOff();
}

void CanController::dominantBits()
{
    if (!operational())
        return;
    // A node with something to send counts this as a transmit error, any other as a receive error.
    // Only TEC can lead to bus off, so REC simply stops at 255.
    if (hasRequest() || inFlight_ >= 0) {
        transmitError(false, true);
    } else {
        latched_ |= can::SR_SERR;
        rec_ = std::min(rec_ + 8, 255u);
    }
    update();
}

void CanController::receiveError()
{
    if (!operational())
        return;
    latched_ |= can::SR_FERR;
    rec_ = std::min(rec_ + 1, 255u);
    update();
}

// --- the bus side ----------------------------------------------------------------------

bool CanController::hasRequest() const
{
    for (const auto& mb : mb_)
        if (mb.requested)
            return true;
    return false;
}

int CanController::chooseMailbox() const
{
    int best = -1;
    uint32_t bestPrior = 0;
    for (unsigned n = 0; n < 16; ++n) {
        if (!mb_[n].requested)
            continue;
        uint32_t prior = (mb_[n].mmr & can::MMR_PRIOR_MASK) >> can::MMR_PRIOR_SHIFT;
        // The strict comparison keeps the lower number on a tie: with mailbox 2 at PRIOR 3 and
        // mailboxes 5 and 9 at PRIOR 1, 5 is chosen.
        if (best < 0 || prior < bestPrior) {
            best = static_cast<int>(n);
            bestPrior = prior;
        }
    }
    return best;
}

CanFrame CanController::frameOf(const Mailbox& mb) const
{
    CanFrame f;
    f.extended = (mb.mid & can::MID_MIDE) != 0;
    f.id = f.extended ? mb.mid & can::MID_EXTENDED_MASK : (mb.mid >> can::MID_MIDVA_SHIFT) & 0x7FFu;
    f.dlc = mb.txDlc;
    // A consumer asks with a remote frame; a producer answers with data.
    f.remote = mb.mot() == can::MOT_CONSUMER ? true : mb.mot() == can::MOT_PRODUCER ? false : mb.txRtr;
    for (unsigned i = 0; i < 4; ++i) {
        // The lowest byte goes first: MDL 0x44332211 gives data 11 22 33 44, and MDH follows as
        // bytes 4 to 7.
        f.data[i] = static_cast<uint8_t>(mb.mdl >> (8 * i));
        f.data[4 + i] = static_cast<uint8_t>(mb.mdh >> (8 * i));
    }
    return f;
}

bool CanController::pending(CanFrame& frame)
{
    // Forgotten first, so that after a refusal started() finds no mailbox to mark as in flight.
    candidate_ = -1;
    if (!operational() || !txConnected() || inFlight_ >= 0)
        return false;
    // The event calls wantBus() when the suspension ends; without it the waiting request could
    // stay unnoticed.
    if (scheduler_.now() < suspendUntil_) {
        scheduler_.at(suspendUntil_, this, kSuspendEnd);
        return false;
    }
    int n = chooseMailbox();
    if (n < 0)
        return false;
    candidate_ = n;
    frame = frameOf(mb_[n]);
    return true;
}

void CanController::started()
{
    inFlight_ = candidate_;
    if (inFlight_ >= 0)
        inFlightGeneration_ = mb_[inFlight_].generation;
    update();
}

void CanController::finished(const CanFrame& frame, CanBus::Outcome outcome)
{
    int n = inFlight_;
    inFlight_ = -1;
    timestp_ = timer();
    latched_ |= can::SR_TSTP;
    bool same = n >= 0 && mb_[n].generation == inFlightGeneration_;
    if (outcome == CanBus::Outcome::Acknowledged) {
        if (tec_ > 0)
            --tec_;
        ++framesSent_;
        if (same) {
            Mailbox& mb = mb_[n];
            mb.requested = false;
            mb.abortRequested = false;
            // MSR after sending: the time stamp of the frame; MDLC is loaded
            // for a producer (the length it answered with). For a transmit
            // mailbox the datasheet's MSR table says "no action" for MDLC
            // and "reserved" for MRTR: as the chip, both keep what they
            // held; the kinder model loads them from the frame sent.
            if (mb.mot() == can::MOT_PRODUCER) {
                mb.mdlc = frame.dlc & 0xFu;
            } else if (transmitMsr_ == TransmitMsr::Loaded) {
                mb.mdlc = frame.dlc & 0xFu;
                mb.mrtr = frame.remote;
            }
            mb.stamp = timestp_;
            if (mb.mot() == can::MOT_CONSUMER)
                mb.awaiting = true; // MRDY comes with the answer
            else
                mb.mrdy = true;
        }
    } else {
        transmitError(outcome == CanBus::Outcome::AcknowledgeError, outcome == CanBus::Outcome::BitError);
        if (same && (mb_[n].abortRequested || (mr_ & can::MR_DRPT))) {
            Mailbox& mb = mb_[n];
            mb.requested = false;
            mb.abortRequested = false;
            mb.mabt = true;
            mb.mrdy = true;
        }
        if (tec_ >= 128 && !busOff_ && bus_ != nullptr) {
            // An error-passive sender waits 8 more bits before it tries again.
            suspendUntil_ = bus_->freeAt() + static_cast<Time>(std::llround(kSuspendBits * bitNs()));
        }
    }
    checkSleep();
    update();
    wantBus();
}

// With CANTX not given to it, the controller still receives but does not acknowledge.
bool CanController::acknowledges() const { return operational() && txConnected(); }

void CanController::store(Mailbox& mb, const CanFrame& frame)
{
    // MID takes the received identifier, so MFID shows the bits MAM left free. The compared bits
    // were equal already, so what the mailbox accepts does not change.
    mb.mid = registerId(frame);
    if (!frame.remote) {
        // Zeroed so that a short frame leaves no old data: two bytes AA BB give MDL 0x0000BBAA and
        // MDH 0. A remote frame leaves both registers alone.
        uint8_t bytes[8] = {};
        std::copy(frame.data, frame.data + frame.dataBytes(), bytes);
        // The top byte is widened to unsigned because shifting 0x80 or more by 24 would overflow
        // an int.
        mb.mdl = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
        mb.mdh = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<uint32_t>(bytes[7]) << 24;
    }
    mb.mdlc = frame.dlc & 0xFu;
    mb.mrtr = frame.remote;
    mb.stamp = timer();
    mb.mrdy = true;
}

void CanController::received(const CanFrame& frame)
{
    if (!operational())
        return;
    // One good frame brings REC from the passive range to 120, below the limit of 128.
    if (rec_ > 127)
        rec_ = 120;
    else if (rec_ > 0)
        --rec_;
    timestp_ = timer();
    latched_ |= can::SR_TSTP;

    uint32_t id = registerId(frame);
    auto matches = [&](const Mailbox& mb) { return ((mb.mid ^ id) & mb.mam & 0x3FFFFFFFu) == 0; };
    int full = -1;
    int overwrite = -1;
    for (unsigned n = 0; n < 16; ++n) {
        Mailbox& mb = mb_[n];
        if (!matches(mb))
            continue;
        switch (mb.mot()) {
        case can::MOT_RX:
        case can::MOT_RX_OVERWRITE:
            // The first free mailbox ends the search, so a free one further on is preferred to
            // overwriting an earlier full one.
            if (!mb.mrdy) {
                store(mb, frame);
                ++framesReceived_;
                update();
                return;
            }
            // The first overwriting mailbox is kept, but the last full one.
            if (mb.mot() == can::MOT_RX_OVERWRITE && overwrite < 0)
                overwrite = static_cast<int>(n);
            full = static_cast<int>(n);
            break;
        case can::MOT_CONSUMER:
            if (mb.awaiting && !frame.remote) {
                mb.awaiting = false;
                store(mb, frame);
                ++framesReceived_;
                update();
                return;
            }
            break;
        case can::MOT_PRODUCER:
            // The answer is sent like any other request, competing by PRIOR; finished() sets MRDY
            // after it.
            if (mb.armed && frame.remote) {
                mb.armed = false;
                mb.requested = true; // answer with the mailbox's data
                ++framesReceived_;
                update();
                wantBus();
                return;
            }
            break;
        default: break;
        }
    }
    // Reached only when no mailbox took the frame. An overwriting mailbox saves it, so it counts
    // as received, not lost, though MMI is set either way.
    if (overwrite >= 0) {
        store(mb_[overwrite], frame);
        mb_[overwrite].mmi = true;
        ++framesReceived_;
    } else if (full >= 0) {
        mb_[full].mmi = true;
        ++framesLost_;
    }
    update();
}

} // namespace sim
