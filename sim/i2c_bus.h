// The board's I2C bus: two open-drain wires (SDA, SCL) with pull-up resistors
// on the board, reaching the processor as two lines of a PIO controller. Any
// device on the bus can only pull a wire low; the wire is high when nobody
// does (wired-AND). The bus watches both wires as a bus analyser would: it
// decodes START, repeated START, STOP, bytes and acknowledges, checks the
// master's timing against the limits of the devices on it (the 24LC16B at
// 400 kHz), and hands each byte to the devices, which answer through the
// wires (acknowledge bits, read data, clock stretching).
//
// Simplifications: edges are instantaneous (no rise or fall time), a device
// changes SDA at the falling edge of SCL (within the datasheet's output-valid
// time of 900 ns), and spikes are not filtered.
#pragma once

#include "sim/pio.h"
#include "sim/scheduler.h"
#include "sim/time.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

// A device on the bus, seen at byte level; the bus does the bit work.
class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // A START or repeated START has been seen.
    virtual void start() {}
    virtual void stop() {}
    // The first byte after a START (7-bit address and R/W bit). True: the
    // device acknowledges it and takes part in the transfer.
    virtual bool address(uint8_t byte) = 0;
    // A byte from the master after an acknowledged write address. True:
    // acknowledged.
    virtual bool writeByte(uint8_t byte) = 0;
    // The next byte to send after an acknowledged read address.
    virtual uint8_t readByte() = 0;
    // The master's answer to a byte sent by readByte (true: acknowledged).
    virtual void readAcknowledged(bool acknowledged) { (void)acknowledged; }
    // Called on every rising edge of SCL (a clock), after the bus sampled SDA.
    virtual void clock() {}
};

// The limits the master must keep (24LC16B, VCC 2.5-5.5 V, 400 kHz).
struct I2cTiming {
    Time highMin = 600;        // THIGH
    Time lowMin = 1300;        // TLOW
    Time startHoldMin = 600;   // THD:STA, SDA falling to SCL falling
    Time startSetupMin = 600;  // TSU:STA, SCL rising to SDA falling (repeated start)
    Time dataSetupMin = 100;   // TSU:DAT, SDA stable before SCL rises
    Time stopSetupMin = 600;   // TSU:STO, SCL rising to SDA rising
    Time busFreeMin = 1300;    // TBUF, STOP to the next START
};

class I2cBus : private EventTarget {
public:
    enum class EventKind { Start, RepeatedStart, Stop, Byte };
    struct Event {
        Time time;
        EventKind kind;
        uint8_t byte = 0;      // Byte: the value on the wires
        bool acknowledged = false;
        bool fromDevice = false; // Byte: sent by a device (a read)
    };
    struct Violation {
        Time time;
        std::string what;
    };

    I2cBus(Scheduler& scheduler, Pio& pio, unsigned sdaLine, unsigned sclLine);
    I2cBus(const I2cBus&) = delete;
    I2cBus& operator=(const I2cBus&) = delete;

    void attach(I2cDevice* device);
    void detach(I2cDevice* device);

    bool sda() const { return pio_.level(sda_); }
    bool scl() const { return pio_.level(scl_); }

    // What happened on the wires, in order; bytes with their acknowledge.
    const std::vector<Event>& events() const { return events_; }
    // Timing and protocol errors of the master (empty for a correct one).
    const std::vector<Violation>& violations() const { return violations_; }
    std::string describeViolations() const;
    void clearLog();
    // Rising edges of SCL since the board was powered.
    uint64_t clocks() const { return clocks_; }
    // The shortest SCL high and low phases and the shortest START/STOP hold
    // and setup seen, for measurements.
    Time shortestHigh() const { return shortestHigh_; }
    Time shortestLow() const { return shortestLow_; }
    const I2cTiming& timing() const { return timing_; }

    // Faults. A wire shorted to ground:
    void shortScl(bool shorted);
    void shortSda(bool shorted);
    // A device holding SDA low for the next `clocks` rising edges of SCL; it
    // lets go at the falling edge after the last of them.
    void holdSdaForClocks(unsigned clocks);
    // A device stretching the clock: after every falling edge of SCL inside a
    // transfer it holds SCL low for `duration` (0: no stretching).
    void setClockStretch(Time duration) { stretch_ = duration; }
    // A device holding SCL low once: at the falling edge after the next
    // `clocks` rising edges, for `duration` (a slave busy after a byte).
    void stretchOnceAfterClocks(unsigned clocks, Time duration)
    {
        stretchOnceClocks_ = static_cast<int>(clocks);
        stretchOnce_ = duration;
    }

    // A pull on a wire by someone on the bus (any distinct address names
    // the puller); the wire is low while anyone pulls it.
    void devicePullsSda(const void* who, bool low);
    void devicePullsScl(const void* who, bool low);

private:
    enum class Phase { Idle, Address, Write, Read, Ignore };

    void sdaChanged(bool level);
    void sclChanged(bool level);
    void onSclRise();
    void onSclFall();
    void byteReceived();
    void violation(const char* what, Time measured, Time limit);
    void releaseDevices();
    void onEvent(uint32_t tag, uint64_t arg) override;
    void updateWire(std::vector<const void*>& pulls, unsigned line);
    void setPull(std::vector<const void*>& pulls, const void* who, bool low, unsigned line);
    void deviceDrivesSda(bool low) { devicePullsSda(&sdaDriverTag_, low); }

    Scheduler& scheduler_;
    Pio& pio_;
    unsigned sda_;
    unsigned scl_;
    I2cTiming timing_;
    std::vector<I2cDevice*> devices_;
    std::vector<const void*> sdaPulls_;
    std::vector<const void*> sclPulls_;
    std::vector<Event> events_;
    std::vector<Violation> violations_;

    bool sclLevel_ = true;
    bool sdaLevel_ = true;
    Time sclRise_ = 0;
    Time sclFall_ = 0;
    Time sdaChange_ = 0;
    Time startTime_ = 0;
    Time stopTime_ = 0;
    bool startHoldPending_ = false;
    bool everStopped_ = false;
    bool inTransfer_ = false;

    Phase phase_ = Phase::Idle;
    unsigned bit_ = 0;       // bits of the current byte clocked so far (0-9)
    uint8_t shift_ = 0;
    uint8_t outByte_ = 0;
    bool reading_ = false;   // the acknowledged address had R/W = 1
    bool ackPending_ = false; // a device drives the acknowledge bit now
    I2cDevice* selected_ = nullptr;

    uint64_t clocks_ = 0;
    Time shortestHigh_ = ~Time(0);
    Time shortestLow_ = ~Time(0);

    int sdaHoldClocks_ = -1; // clocks left of a holdSdaForClocks, -1 none
    char sdaShortTag_ = 0, sclShortTag_ = 0, sdaHoldTag_ = 0, sdaDriverTag_ = 0, stretchTag_ = 0;
    Time stretch_ = 0;
    int stretchOnceClocks_ = -1;
    Time stretchOnce_ = 0;
    bool lastAck_ = false;
};

} // namespace sim
