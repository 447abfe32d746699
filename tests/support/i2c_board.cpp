#include "support/i2c_board.h"

#include "bsp/at91sam926x.h"
#include "bsp/at91sam9263_sw_i2c.h"

#include <cstring>

namespace testing_support {

I2cBoard::I2cBoard() : I2cBoard(harness::BoardSettings::fromEnvironment()) {}

I2cBoard::I2cBoard(const harness::BoardSettings& settings)
    : board_(std::make_unique<harness::SimulatedBoard>(settings))
{
    CalculatePLLSettings();
    TWIInit();
}

I2cBoard::~I2cBoard() = default;

void I2cBoard::boot() { board_->boot(); }

sim::Time I2cBoard::sclPollTimeout()
{
    bus().shortScl(true);
    sim::Time t0 = now();
    uint8_t bit = 0;
    EXPECT_EQ(i2cReadBit(&bit), 2);
    sim::Time polls = now() - t0;
    bus().shortScl(false);
    TWIInit();
    bus().clearLog();
    return polls;
}

// --- the application's side ---------------------------------------------------

TwiCommandBlock twiBlock(uint8_t address, uint8_t width, uint32_t value, uint16_t length)
{
    TwiCommandBlock block{};
    block.marker = 100;
    block.address = address;
    block.subAddressWidth = width;
    block.value = value;
    block.length = length;
    return block;
}

TwiClient::TwiClient()
{
    EXPECT_EQ(RequestIODevice("TwiDev0", &device_), 0u);
    void* start = nullptr;
    EXPECT_EQ(RequestMemoryRegion("twibuf0", &start, &regionLength_), 0u);
    region_ = static_cast<uint8_t*>(start);
}

Error TwiClient::transfer(Value operation, const TwiCommandBlock& block, Value size)
{
    return WriteIODeviceStatus(device_, operation, &block, size);
}

Error TwiClient::transfer(Value operation, uint8_t address, uint8_t width, uint32_t value, uint16_t length)
{
    return transfer(operation, twiBlock(address, width, value, length));
}

Value TwiClient::reg(Value number)
{
    Value value = 0xDEADBEEF;
    EXPECT_EQ(ReadIODeviceRegister(device_, number, &value), 0u) << "register " << number;
    return value;
}

Value TwiClient::eepromRead(uint32_t offset, uint16_t length)
{
    EXPECT_EQ(transfer(2, 0, 2, offset, length), 0u);
    return reg(15);
}

Value TwiClient::eepromWrite(uint32_t offset, const std::vector<uint8_t>& bytes)
{
    std::memcpy(region_, bytes.data(), bytes.size());
    EXPECT_EQ(transfer(5, 0, 2, offset, static_cast<uint16_t>(bytes.size())), 0u);
    return reg(15);
}

Value TwiClient::parameterRead(uint16_t id, std::vector<uint8_t>* value)
{
    EXPECT_EQ(transfer(3, 0, 2, id, 15), 0u);
    Value status = reg(15);
    if (status == TWI_STATUS_PARAM_READ && value != nullptr)
        value->assign(region_, region_ + reg(9));
    return status;
}

Value TwiClient::parameterWrite(uint16_t id, const std::vector<uint8_t>& value)
{
    std::memcpy(region_, value.data(), value.size());
    EXPECT_EQ(transfer(6, 0, 2, id, static_cast<uint16_t>(value.size())), 0u);
    return reg(15);
}

Value TwiClient::commit()
{
    EXPECT_EQ(transfer(8, 0, 2, 0, 0), 0u);
    return reg(15);
}

// --- images and the chip -----------------------------------------------------------

std::vector<uint8_t> descriptorImage(uint16_t sequence,
                                     const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& records)
{
    std::vector<uint8_t> image = {static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence), 0, 0, 0, 0};
    for (const auto& [id, data] : records) {
        uint16_t header = static_cast<uint16_t>((id << 4) | (data.size() & 0x0F));
        image.push_back(static_cast<uint8_t>(header >> 8));
        image.push_back(static_cast<uint8_t>(header));
        image.insert(image.end(), data.begin(), data.end());
    }
    image.push_back(0xFF);
    image.push_back(0xFF);
    image[2] = static_cast<uint8_t>(image.size() >> 8);
    image[3] = static_cast<uint8_t>(image.size());
    unsigned sum = 0;
    for (uint8_t b : image)
        sum += b;
    uint16_t checksum = static_cast<uint16_t>(0x10000u - (sum & 0xFFFFu));
    image[4] = static_cast<uint8_t>(checksum >> 8);
    image[5] = static_cast<uint8_t>(checksum);
    return image;
}

unsigned physicalByte(unsigned offset) { return (offset / 512) * 256 + offset % 256; }

void placeAtOffset(sim::Eeprom24lc16& eeprom, unsigned offset, const std::vector<uint8_t>& bytes)
{
    for (size_t i = 0; i < bytes.size(); ++i)
        eeprom.write(physicalByte(offset + static_cast<unsigned>(i)), {bytes[i]});
}

std::vector<uint8_t> bytesAtOffset(const sim::Eeprom24lc16& eeprom, unsigned offset, unsigned length)
{
    std::vector<uint8_t> bytes;
    for (unsigned i = 0; i < length; ++i)
        bytes.push_back(eeprom.byte(physicalByte(offset + i)));
    return bytes;
}

} // namespace testing_support
