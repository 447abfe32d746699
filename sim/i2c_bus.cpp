#include "sim/i2c_bus.h"

#include <algorithm>
#include <cstdio>

namespace sim {

I2cBus::I2cBus(Scheduler& scheduler, Pio& pio, unsigned sdaLine, unsigned sclLine)
    : scheduler_(scheduler), pio_(pio), sda_(sdaLine), scl_(sclLine)
{
    // The pull-up resistors of the two wires on the board.
    pio_.setBoardPull(sda_, true);
    pio_.setBoardPull(scl_, true);
    sdaLevel_ = pio_.level(sda_);
    sclLevel_ = pio_.level(scl_);
    pio_.addListener(sda_, [this](unsigned, bool level) { sdaChanged(level); });
    pio_.addListener(scl_, [this](unsigned, bool level) { sclChanged(level); });
}

void I2cBus::attach(I2cDevice* device) { devices_.push_back(device); }

void I2cBus::detach(I2cDevice* device)
{
    devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
    if (selected_ == device)
        selected_ = nullptr;
}

void I2cBus::clearLog()
{
    events_.clear();
    violations_.clear();
    shortestHigh_ = ~Time(0);
    shortestLow_ = ~Time(0);
}

std::string I2cBus::describeViolations() const
{
    std::string text;
    for (const auto& v : violations_)
        text += std::to_string(v.time) + " ns: " + v.what + "\n";
    return text;
}

void I2cBus::violation(const char* what, Time measured, Time limit)
{
    char text[128];
    std::snprintf(text, sizeof text, "%s %llu ns, at least %llu ns", what,
                  static_cast<unsigned long long>(measured), static_cast<unsigned long long>(limit));
    violations_.push_back(Violation{scheduler_.now(), text});
}

// --- wires ----------------------------------------------------------------

void I2cBus::setPull(std::vector<const void*>& pulls, const void* who, bool low, unsigned line)
{
    auto it = std::find(pulls.begin(), pulls.end(), who);
    if (low && it == pulls.end())
        pulls.push_back(who);
    else if (!low && it != pulls.end())
        pulls.erase(it);
    else
        return;
    updateWire(pulls, line);
}

void I2cBus::updateWire(std::vector<const void*>& pulls, unsigned line)
{
    if (pulls.empty())
        pio_.releaseExternal(line);
    else
        pio_.driveExternal(line, false);
}

void I2cBus::devicePullsSda(const void* who, bool low) { setPull(sdaPulls_, who, low, sda_); }
void I2cBus::devicePullsScl(const void* who, bool low) { setPull(sclPulls_, who, low, scl_); }

void I2cBus::shortScl(bool shorted) { devicePullsScl(&sclShortTag_, shorted); }
void I2cBus::shortSda(bool shorted) { devicePullsSda(&sdaShortTag_, shorted); }

void I2cBus::holdSdaForClocks(unsigned clocks)
{
    sdaHoldClocks_ = static_cast<int>(clocks);
    devicePullsSda(&sdaHoldTag_, true);
}

void I2cBus::onEvent(uint32_t, uint64_t) { devicePullsScl(&stretchTag_, false); }

// --- decoding -------------------------------------------------------------

void I2cBus::releaseDevices()
{
    deviceDrivesSda(false);
    selected_ = nullptr;
    ackPending_ = false;
}

void I2cBus::sdaChanged(bool level)
{
    Time now = scheduler_.now();
    sdaLevel_ = level;
    if (sclLevel_) {
        if (!level) {
            bool repeated = phase_ != Phase::Idle;
            if (now - sclRise_ < timing_.startSetupMin)
                violation("START setup (SCL high before SDA falls)", now - sclRise_, timing_.startSetupMin);
            if (!repeated && everStopped_ && now - stopTime_ < timing_.busFreeMin)
                violation("bus free time before START", now - stopTime_, timing_.busFreeMin);
            events_.push_back(Event{now, repeated ? EventKind::RepeatedStart : EventKind::Start});
            releaseDevices();
            phase_ = Phase::Address;
            bit_ = 0;
            shift_ = 0;
            startTime_ = now;
            startHoldPending_ = true;
            inTransfer_ = true;
            for (I2cDevice* d : devices_)
                d->start();
        } else {
            if (now - sclRise_ < timing_.stopSetupMin)
                violation("STOP setup (SCL high before SDA rises)", now - sclRise_, timing_.stopSetupMin);
            events_.push_back(Event{now, EventKind::Stop});
            releaseDevices();
            phase_ = Phase::Idle;
            inTransfer_ = false;
            startHoldPending_ = false;
            stopTime_ = now;
            everStopped_ = true;
            for (I2cDevice* d : devices_)
                d->stop();
        }
    }
    sdaChange_ = now;
}

void I2cBus::sclChanged(bool level)
{
    Time now = scheduler_.now();
    sclLevel_ = level;
    if (level) {
        if (clocks_ > 0 && inTransfer_) {
            shortestLow_ = std::min(shortestLow_, now - sclFall_);
            if (now - sclFall_ < timing_.lowMin)
                violation("SCL low", now - sclFall_, timing_.lowMin);
            if (sdaChange_ > sclFall_ && now - sdaChange_ < timing_.dataSetupMin)
                violation("data setup before SCL rises", now - sdaChange_, timing_.dataSetupMin);
        }
        sclRise_ = now;
        ++clocks_;
        onSclRise();
    } else {
        if (inTransfer_ && clocks_ > 0) {
            shortestHigh_ = std::min(shortestHigh_, now - sclRise_);
            if (now - sclRise_ < timing_.highMin)
                violation("SCL high", now - sclRise_, timing_.highMin);
        }
        if (startHoldPending_) {
            startHoldPending_ = false;
            if (now - startTime_ < timing_.startHoldMin)
                violation("START hold (SDA low before SCL falls)", now - startTime_, timing_.startHoldMin);
        }
        sclFall_ = now;
        onSclFall();
    }
}

void I2cBus::onSclRise()
{
    bool bit = sdaLevel_;
    switch (phase_) {
    case Phase::Address:
    case Phase::Write:
    case Phase::Read:
        if (bit_ < 8) {
            shift_ = static_cast<uint8_t>((shift_ << 1) | (bit ? 1 : 0));
            ++bit_;
        } else if (bit_ == 8) {
            bool fromDevice = phase_ == Phase::Read;
            events_.push_back(Event{scheduler_.now(), EventKind::Byte, shift_, !bit, fromDevice});
            if (fromDevice) {
                lastAck_ = !bit;
                if (selected_ != nullptr)
                    selected_->readAcknowledged(lastAck_);
            }
            bit_ = 9;
        }
        break;
    case Phase::Idle:
    case Phase::Ignore: break;
    }
    if (sdaHoldClocks_ > 0)
        --sdaHoldClocks_;
    if (stretchOnceClocks_ > 0)
        --stretchOnceClocks_;
    for (I2cDevice* d : devices_)
        d->clock();
}

void I2cBus::byteReceived()
{
    bool ack = false;
    if (phase_ == Phase::Address) {
        for (I2cDevice* d : devices_) {
            if (d->address(shift_)) {
                selected_ = d;
                ack = true;
                break;
            }
        }
        reading_ = (shift_ & 1u) != 0;
    } else if (selected_ != nullptr) {
        ack = selected_->writeByte(shift_);
    }
    lastAck_ = ack;
    ackPending_ = ack;
    if (ack)
        deviceDrivesSda(true);
}

void I2cBus::onSclFall()
{
    if (sdaHoldClocks_ == 0) {
        sdaHoldClocks_ = -1;
        devicePullsSda(&sdaHoldTag_, false);
    }
    Time hold = inTransfer_ ? stretch_ : 0;
    if (stretchOnceClocks_ == 0) {
        stretchOnceClocks_ = -1;
        hold = stretchOnce_;
    }
    if (hold > 0) {
        devicePullsScl(&stretchTag_, true);
        scheduler_.after(hold, this, 0);
    }
    switch (phase_) {
    case Phase::Address:
    case Phase::Write:
        if (bit_ == 8) {
            byteReceived();
        } else if (bit_ == 9) {
            deviceDrivesSda(false);
            ackPending_ = false;
            bit_ = 0;
            shift_ = 0;
            if (phase_ == Phase::Address) {
                if (selected_ == nullptr) {
                    phase_ = Phase::Ignore;
                } else if (reading_) {
                    phase_ = Phase::Read;
                    outByte_ = selected_->readByte();
                    deviceDrivesSda((outByte_ & 0x80u) == 0);
                } else {
                    phase_ = Phase::Write;
                }
            }
        }
        break;
    case Phase::Read:
        if (bit_ >= 1 && bit_ < 8) {
            deviceDrivesSda(((outByte_ >> (7 - bit_)) & 1u) == 0);
        } else if (bit_ == 8) {
            deviceDrivesSda(false); // the master's acknowledge bit
        } else if (bit_ == 9) {
            bit_ = 0;
            shift_ = 0;
            if (lastAck_ && selected_ != nullptr) {
                outByte_ = selected_->readByte();
                deviceDrivesSda((outByte_ & 0x80u) == 0);
            } else {
                phase_ = Phase::Ignore;
            }
        }
        break;
    case Phase::Idle:
    case Phase::Ignore: break;
    }
}

} // namespace sim
