// "TwiDev0" as the application reaches it: found by name, its region
// "twibuf0" mapped, command blocks handed over as status writes, the outcome
// read from the registers. Operations, the status table, the registers, the
// block copy rules, and the limits on what the application passes in.
#include "bsp/at91sam9263_sw_i2c.h"
#include "bsp/at91sam9263_sw_i2c_params.h"
#include "chip/at91sam9263.h"
#include "chip/pio.h"
#include "sim/i2c_device.h"
#include "support/i2c_board.h"
#include "support/register_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

using testing_support::bytesAtOffset;
using testing_support::descriptorImage;
using testing_support::I2cBoard;
using testing_support::placeAtOffset;
using testing_support::twiBlock;
using testing_support::TwiClient;
using Bytes = std::vector<uint8_t>;

const Bytes kDescriptor = descriptorImage(1, {{8, {0x00, 0x50, 0xC2, 0x11, 0x22, 0x33}}, {9, {192, 168, 1, 10}}});

class TwiDevice : public ::testing::Test {
protected:
    TwiDevice() { start(kDescriptor); }
    void TearDown() override
    {
        EXPECT_TRUE(board->bus().violations().empty()) << board->bus().describeViolations();
        EXPECT_TRUE(board->board().faults().empty()) << board->board().faults().describe();
    }
    // A new board whose sector 0 holds `sector0`, booted.
    void start(const Bytes& sector0)
    {
        client.reset();
        board.reset();
        board = std::make_unique<I2cBoard>();
        placeAtOffset(board->eeprom(), 0, sector0);
        board->boot();
        client = std::make_unique<TwiClient>();
        client->notified();
    }
    void settle() { board->runFor(6 * sim::kMs); }
    Bytes region(unsigned n) { return Bytes(client->region(), client->region() + n); }

    std::unique_ptr<I2cBoard> board;
    std::unique_ptr<TwiClient> client;
};

TEST_F(TwiDevice, EepromReadLeavesTheBytesInTheRegionAndCountsOnce)
{
    EXPECT_EQ(client->reg(15), 0u) << "no operation since boot";
    EXPECT_EQ(client->eepromRead(0, 6), 4u);
    EXPECT_EQ(region(6), Bytes(kDescriptor.begin(), kDescriptor.begin() + 6));
    EXPECT_EQ(client->reg(9), 6u);
    EXPECT_EQ(client->reg(9), 0u) << "read-and-clear";
    EXPECT_TRUE(client->notified());
}

TEST_F(TwiDevice, ParameterReadAnswersTheParametersLengthWhateverTheBlockSaid)
{
    EXPECT_EQ(client->transfer(3, 0, 2, 9, 15), 0u);
    EXPECT_EQ(client->reg(15), 6u);
    EXPECT_EQ(client->reg(9), 4u);
    EXPECT_EQ(region(4), (Bytes{192, 168, 1, 10}));
    EXPECT_EQ(client->transfer(3, 0, 2, 77, 11), 0u);
    EXPECT_EQ(client->reg(15), 27u) << "not found";
    EXPECT_EQ(client->reg(9), 11u) << "the block's length field";
}

TEST_F(TwiDevice, ParameterWriteThenCommitWritesTheOtherSector)
{
    EXPECT_EQ(client->parameterWrite(10, {255, 255, 255, 0}), 13u);
    EXPECT_EQ(client->reg(10), 4u);
    Bytes value;
    EXPECT_EQ(client->parameterRead(10, &value), 6u);
    EXPECT_EQ(value, (Bytes{255, 255, 255, 0}));
    EXPECT_EQ(client->commit(), 31u);
    settle();
    Bytes expected = descriptorImage(1, {{8, {0x00, 0x50, 0xC2, 0x11, 0x22, 0x33}}, {9, {192, 168, 1, 10}},
                                         {10, {255, 255, 255, 0}}});
    EXPECT_EQ(bytesAtOffset(board->eeprom(), 1024, static_cast<unsigned>(expected.size())), expected);
    EXPECT_EQ(bytesAtOffset(board->eeprom(), 0, 6), Bytes(6, 0xFF));
}

TEST_F(TwiDevice, WithNoValidSectorWritesFailAndARawDescriptorMakesTheStoreUsable)
{
    start(Bytes(6, 0xFF));
    EXPECT_EQ(client->parameterWrite(8, {1, 2, 3, 4, 5, 6}), 28u);
    EXPECT_EQ(client->reg(7), 30u);
    EXPECT_EQ(client->commit(), 27u) << "no write sector";

    // The application seeds the store: a raw write at offset 0, then
    // register 7 at once (the chip is still in its last page's cycle).
    EXPECT_EQ(client->eepromWrite(0, kDescriptor), 11u);
    EXPECT_EQ(client->reg(10), kDescriptor.size());
    EXPECT_TRUE(board->eeprom().busy());
    EXPECT_EQ(client->reg(7), 29u);
    EXPECT_EQ(client->commit(), 31u);
    settle();
    EXPECT_EQ(bytesAtOffset(board->eeprom(), 1024, static_cast<unsigned>(kDescriptor.size())), kDescriptor)
        << "operation 8 wrote sector 1";
}

TEST_F(TwiDevice, AbsentDeviceIsStatus19AndTheIdleBusReads0x30)
{
    EXPECT_EQ(client->transfer(1, 0x3C, 1, 0x10, 4), 0u);
    EXPECT_EQ(client->reg(15), 19u);
    EXPECT_EQ(client->reg(16), 0x30u);
}

TEST_F(TwiDevice, I2cOperationsReachAGenericDeviceWithEachSubAddressWidth)
{
    for (unsigned width = 0; width <= 3; ++width) {
        sim::I2cRegisterDevice device(board->bus(), 0x48, width);
        const uint32_t sub = 0xAB123456u;
        const uint32_t sent = width == 0 ? 0 : (sub & ((1u << (8 * width)) - 1));
        std::memcpy(client->region(), "\x10\x20\x30", 3);
        EXPECT_EQ(client->transfer(4, 0x48, static_cast<uint8_t>(width), sub, 3), 0u);
        EXPECT_EQ(client->reg(15), 9u) << width;
        EXPECT_EQ(client->reg(10), 3u);
        EXPECT_EQ(device.reg(sent + 1), 0x20) << "width " << width;
        std::memset(client->region(), 0, 3);
        EXPECT_EQ(client->transfer(1, 0x48, static_cast<uint8_t>(width), sub, 3), 0u);
        EXPECT_EQ(client->reg(15), 2u);
        EXPECT_EQ(client->reg(9), 3u);
        if (width > 0) {
            EXPECT_EQ(region(3), (Bytes{0x10, 0x20, 0x30})) << "width " << width;
        }
    }
}

TEST_F(TwiDevice, AFailureInsideTheDataPhaseShowsOnlyInTheCount)
{
    sim::I2cRegisterDevice device(board->bus(), 0x60, 0);
    for (uint32_t r = 0; r < 8; ++r)
        device.setReg(r, 0xFF);
    sim::Time polls = board->sclPollTimeout();
    // The address, the first byte, then the second byte's first bit: SCL
    // held past the bit's polls, released before the stop's.
    board->bus().stretchOnceAfterClocks(9 + 9 + 1, polls * 3 / 2);
    EXPECT_EQ(client->transfer(1, 0x60, 0, 0, 4), 0u);
    EXPECT_EQ(client->reg(15), 2u) << "the stop succeeded";
    EXPECT_EQ(client->reg(9), 1u) << "one byte received";
}

// Each failure code of the bus and the store becomes its status.
TEST_F(TwiDevice, StatusTable)
{
    struct Case {
        const char* what;
        std::function<void(I2cBoard&)> fault;
        Value operation;
        TwiCommandBlock block;
        uint32_t status;
    };
    const Case cases[] = {
        {"SCL low at the start", [](I2cBoard& b) { b.bus().shortScl(true); }, 2, twiBlock(0, 2, 0, 4), 15},
        {"SCL held at the stop",
         [](I2cBoard& b) { b.bus().stretchOnceAfterClocks(9 + 9 + 9 + 9, 2 * sim::kMs); }, 5,
         twiBlock(0, 2, 0, 2), 16},
        {"clock stretched too long", [](I2cBoard& b) { b.bus().setClockStretch(2 * sim::kMs); }, 2,
         twiBlock(0, 2, 0, 4), 17},
        {"absent", [](I2cBoard& b) { b.eeprom().setPresent(false); }, 2, twiBlock(0, 2, 0, 4), 19},
        {"sub-address refused", nullptr, 4, twiBlock(0x60, 1, 0, 1), 20},
        {"data refused", nullptr, 4, twiBlock(0x61, 0, 0, 4), 22},
        {"SDA stuck after the stop", [](I2cBoard& b) { b.bus().shortSda(true); }, 2, twiBlock(0, 2, 0, 1), 27},
        {"EEPROM range", nullptr, 2, twiBlock(0, 2, 2000, 49), 27},
        {"parameter not found", nullptr, 3, twiBlock(0, 2, 99, 4), 27},
        {"no room", nullptr, 6, twiBlock(0, 2, 12, 16), 28},
        {"commit refused", [](I2cBoard&) { writeSector = kEepromNoSector; }, 8, twiBlock(0, 2, 0, 0), 27},
        {"commit", nullptr, 8, twiBlock(0, 2, 0, 0), 31},
    };
    for (const Case& c : cases) {
        start(kDescriptor);
        sim::I2cRegisterDevice noSub(board->bus(), 0x60, 0);
        noSub.setAcceptLimit(0);
        sim::I2cRegisterDevice oneByte(board->bus(), 0x61, 0);
        oneByte.setAcceptLimit(1);
        if (c.fault)
            c.fault(*board);
        EXPECT_EQ(client->transfer(c.operation, c.block), 0u) << c.what;
        EXPECT_EQ(client->reg(15), c.status) << c.what;
        EXPECT_TRUE(client->notified()) << c.what;
        board->bus().clearLog();
        board->bus().shortScl(false);
        board->bus().shortSda(false);
        board->bus().setClockStretch(0);
        board->runFor(10 * sim::kMs);
    }
}

TEST_F(TwiDevice, UnservedOperationsChangeNothingButStillNotify)
{
    EXPECT_EQ(client->eepromRead(0, 6), 4u);
    for (Value operation : {0u, 7u, 9u, 12u, 0xFFFFFFFFu}) {
        EXPECT_EQ(client->transfer(operation, twiBlock(1, 1, 1, 1)), 0u);
        EXPECT_TRUE(client->notified()) << operation;
        EXPECT_EQ(client->reg(15), 4u) << operation;
    }
    EXPECT_EQ(client->reg(9), 6u) << "counts kept";
    EXPECT_TRUE(board->bus().events().size() > 0);
}

TEST_F(TwiDevice, Registers)
{
    EXPECT_EQ(client->writeRegister(17), 0u);
    EXPECT_TRUE(client->notified());
    EXPECT_EQ(client->reg(15), 25u);
    Value value = 0x1234;
    EXPECT_EQ(client->readRegister(21, &value), 1u);
    EXPECT_EQ(value, 0x1234u) << "untouched";
    for (Value reg : {0u, 8u, 11u, 14u, 17u, 19u})
        EXPECT_EQ(client->writeRegister(reg), 0u) << reg;
    for (Value reg : {20u, 21u, 0x80000000u, 0xFFFFFFFFu})
        EXPECT_EQ(client->writeRegister(reg), 1u) << reg;
    for (Value reg : {0u, 8u, 11u, 17u, 0xFFFFFFFFu})
        EXPECT_EQ(client->readRegister(reg, &value), 1u) << reg;
    Value status[8];
    EXPECT_EQ(ReadIODeviceStatus(client->device(), 1, status, sizeof status), 0u) << "twiDevNoop";
}

TEST_F(TwiDevice, Register16ShowsTheLinesWithoutReleasingThemAndRegister11ReleasesThem)
{
    i2cSetSCL(0);
    {
        testing_support::RegisterRecorder recorder(board->board().bus(), board->board().scheduler());
        EXPECT_EQ(client->reg(16), 0x10u) << "SCL driven low, SDA high";
        EXPECT_TRUE(testing_support::RegisterRecorder::sameOrder(
            recorder.accesses(), {testing_support::R(at91::kPiobBase + pio::PIO_PDSR)}))
            << testing_support::describe(recorder.accesses());
    }
    EXPECT_EQ(client->reg(16), 0x10u) << "reading did not release SCL";
    EXPECT_EQ(client->writeRegister(11), 0u);
    EXPECT_EQ(client->reg(16), 0x30u);
}

TEST_F(TwiDevice, AShortBlockKeepsTheFieldsBeyondIt)
{
    EXPECT_EQ(client->transfer(2, twiBlock(0, 2, 6, 4)), 0u);
    EXPECT_EQ(region(4), Bytes(kDescriptor.begin() + 6, kDescriptor.begin() + 10));
    EXPECT_EQ(client->reg(9), 4u);
    std::memset(client->region(), 0, 16);
    // Four bytes: marker, address and width only; offset 6 and length 4 stay.
    EXPECT_EQ(client->transfer(2, twiBlock(9, 9, 999, 999), 4), 0u);
    EXPECT_EQ(client->reg(15), 4u);
    EXPECT_EQ(client->reg(9), 4u);
    EXPECT_EQ(region(4), Bytes(kDescriptor.begin() + 6, kDescriptor.begin() + 10));
    // A block longer than 12 bytes: only 12 are taken.
    uint8_t longBlock[32];
    std::memset(longBlock, 0xEE, sizeof longBlock);
    TwiCommandBlock b = twiBlock(0, 2, 0, 2);
    std::memcpy(longBlock, &b, sizeof b);
    EXPECT_EQ(WriteIODeviceStatus(client->device(), 2, longBlock, sizeof longBlock), 0u);
    EXPECT_EQ(client->reg(15), 4u);
    EXPECT_EQ(client->reg(9), 2u);
}

TEST_F(TwiDevice, LengthsBeyondTheRegionAndWidthsAbove3MakeNoTransfer)
{
    struct Case {
        Value operation;
        TwiCommandBlock block;
    };
    const Case cases[] = {{1, twiBlock(0x50, 0, 0, 4097)}, {4, twiBlock(0x50, 1, 0, 0xFFFF)},
                          {1, twiBlock(0x50, 4, 0, 1)},    {4, twiBlock(0x50, 255, 0, 1)}};
    for (const Case& c : cases) {
        board->bus().clearLog();
        EXPECT_EQ(client->transfer(c.operation, c.block), 0u);
        EXPECT_EQ(client->reg(15), 27u);
        EXPECT_TRUE(board->bus().events().empty()) << "nothing on the bus";
        EXPECT_EQ(client->reg(9), 0u);
        EXPECT_EQ(client->reg(10), 0u);
    }
    // The largest read that fits fills the region exactly.
    sim::I2cRegisterDevice device(board->bus(), 0x60, 0);
    EXPECT_EQ(client->transfer(1, twiBlock(0x60, 0, 0, 4096)), 0u);
    EXPECT_EQ(client->reg(15), 2u);
    EXPECT_EQ(client->reg(9), 4096u);
}

// Another task posts status 25 (register 17) while a transfer runs: the
// transfer completes as if alone, its outcome replaces the posted status,
// and the waiting task has been notified.
TEST_F(TwiDevice, Register17WrittenDuringATransfer)
{
    class Poster : public sim::I2cDevice {
    public:
        explicit Poster(TwiClient& client) : client_(client) {}
        void start() override
        {
            if (++starts_ == 2) {
                EXPECT_EQ(client_.writeRegister(17), 0u);
                posted = client_.reg(15);
            }
        }
        bool address(uint8_t) override { return false; }
        bool writeByte(uint8_t) override { return false; }
        uint8_t readByte() override { return 0; }
        Value posted = 0;

    private:
        TwiClient& client_;
        unsigned starts_ = 0;
    } poster(*client);
    board->bus().attach(&poster);
    EXPECT_EQ(client->transfer(2, twiBlock(0, 2, 0, 8)), 0u);
    board->bus().detach(&poster);
    EXPECT_EQ(poster.posted, 25u);
    EXPECT_EQ(client->reg(15), 4u);
    EXPECT_EQ(region(8), Bytes(kDescriptor.begin(), kDescriptor.begin() + 8));
    EXPECT_TRUE(client->notified());
}

TEST(TwiDeviceInit, AFailedRegistrationAnswers1AndLeavesTheStoreUnstarted)
{
    I2cBoard board;
    placeAtOffset(board.eeprom(), 0, kDescriptor);
    static IODeviceVector squatter{};
    ASSERT_EQ(RegisterIODeviceVector(&squatter, "TwiDev0"), 0u);
    EXPECT_EQ(dev_at91sam926x_twi_init(1), 1u);
    EXPECT_NE(board.harness().console().find("Registering TwiDev0"), std::string::npos);
    uint8_t value[15];
    uint8_t length = 0;
    EXPECT_EQ(readNetParameter(8, value, &length), 1);
    EXPECT_EQ(WriteEEpromParameter(8, value, 1), 8);
    EXPECT_EQ(CommitBuffer(), 1);
}

TEST(TwiDeviceInit, BootReleasesTheLinesAndLoadsTheNetworkIdentity)
{
    I2cBoard board;
    placeAtOffset(board.eeprom(), 0, kDescriptor);
    i2cSetSCL(0);
    board.boot();
    EXPECT_TRUE(board.bus().sda() && board.bus().scl());
    uint8_t value[15];
    uint8_t length = 0;
    EXPECT_EQ(readNetParameter(8, value, &length), 0);
    EXPECT_EQ(Bytes(value, value + length), (Bytes{0x00, 0x50, 0xC2, 0x11, 0x22, 0x33}));
    EXPECT_EQ(readNetParameter(12, value, &length), 1);
}

// Random command blocks, sizes, operations and register numbers from the
// application: every answer as the tables say, and nothing outside the
// region and the images touched (run under AddressSanitizer in the suite).
TEST_F(TwiDevice, RandomApplicationInput)
{
    std::mt19937 random(12);
    sim::I2cRegisterDevice device(board->bus(), 0x21, 2);
    void* neighbour = nullptr;
    Value neighbourLength = 0;
    ASSERT_EQ(RequestMemoryRegion("_dmxbuf2", &neighbour, &neighbourLength), 0u);
    Bytes neighbourBefore(static_cast<uint8_t*>(neighbour), static_cast<uint8_t*>(neighbour) + neighbourLength);
    for (int i = 0; i < 400; ++i) {
        uint8_t block[32];
        for (uint8_t& b : block)
            b = static_cast<uint8_t>(random());
        // Mostly short transfers, to keep the run quick; now and then any.
        uint16_t length = random() % 8 == 0 ? static_cast<uint16_t>(random()) : static_cast<uint16_t>(random() % 40);
        std::memcpy(block + 8, &length, 2);
        if (random() % 2)
            block[2] = 0x21;
        Value operation = random() % 4 == 0 ? static_cast<Value>(random()) : static_cast<Value>(random() % 10);
        Value size = 1 + random() % 32;
        EXPECT_EQ(WriteIODeviceStatus(client->device(), operation, block, size), 0u);
        Value status = client->reg(15);
        static const std::vector<Value> known = {0,  2,  4,  6,  9,  11, 13, 15, 16, 17,
                                                 19, 20, 22, 25, 27, 28, 31};
        EXPECT_NE(std::find(known.begin(), known.end(), status), known.end()) << status;
        Value reg = random() % 3 == 0 ? static_cast<Value>(random()) : static_cast<Value>(random() % 24);
        Value value = 0;
        Error answer = ReadIODeviceRegister(client->device(), reg, &value);
        bool served = reg == 7 || reg == 9 || reg == 10 || reg == 15 || reg == 16;
        EXPECT_EQ(answer, served ? 0u : 1u) << reg;
        Error written = WriteIODeviceRegister(client->device(), static_cast<Value>(random()) % 40, 0);
        EXPECT_LE(written, 1u);
        board->runFor(static_cast<sim::Time>(random() % 6000) * sim::kUs);
    }
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(neighbour), static_cast<uint8_t*>(neighbour) + neighbourLength),
              neighbourBefore);
    board->bus().clearLog(); // random operations may cut transfers short
}

} // namespace

namespace {

TEST(TwiDeviceInit, AnAbsentEepromLeavesTheStoreEmptyAfterTheBusyWaits)
{
    I2cBoard board;
    board.eeprom().setPresent(false);
    sim::Time t0 = board.now();
    board.boot();
    double seconds = double(board.now() - t0) / sim::kS;
    std::printf("boot with the EEPROM absent: %.3f s in the header reads\n", seconds);
    RecordProperty("absent_eeprom_boot_s", std::to_string(seconds));
    TwiClient client;
    EXPECT_EQ(client.reg(7), 30u) << "headers that cannot be read count as erased";
    EXPECT_EQ(client.parameterRead(8, nullptr), 27u);
    EXPECT_LT(seconds, 5.0);
}

} // namespace
