#include "bsp/at91sam9263_sw_i2c_params.h"

#include "bsp/at91sam9263_sw_i2c.h"
#include "platform/kernel_state.h"
#include "platform/klib.h"

// Before InitEEpromParameters currentImage is null: the store is not started
// and answers every read with 1.
KERNEL_STATE EepromDescriptor* currentImage;
KERNEL_STATE EepromDescriptor* spareImage;
KERNEL_STATE uint16_t validSector;
KERNEL_STATE uint16_t writeSector;

namespace {

KERNEL_STATE EepromDescriptor imageBuffers[2];

// The store's reads wait out a write cycle the chip may still be running:
// the EEPROM write does not wait after its last page, so a sector read right
// after one (register 7 after a raw write of a descriptor) would find the
// chip refusing its address and take both headers for erased. A read
// refused with 5 is sent again, within the same budget of failed attempts
// as a write; the chip finishes a cycle within 5 ms, far inside it.
constexpr unsigned kBusyAttempts = 10000;

int32_t readWaiting(uint32_t offset, uint8_t* buffer, uint16_t length)
{
    int32_t result = I2C_OK;
    for (unsigned attempt = 0; attempt < kBusyAttempts; ++attempt) {
        uint16_t n = length;
        result = ReadEEprom_24LC16(offset, buffer, &n);
        if (result != I2C_ADDRESS_NACK)
            break;
    }
    return result;
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void put16(uint8_t* p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

uint16_t sequenceOf(const uint8_t* image) { return get16(image); }
uint16_t totalOf(const uint8_t* image) { return get16(image + 2); }

// The byte sum of an image from offset 0 to its total length, with the
// checksum field counted as zero. A total beyond the buffer is summed only
// up to the buffer's end.
uint16_t imageSum(const EepromDescriptor* image)
{
    uint32_t total = totalOf(image->bytes);
    if (total > kEepromImageSize)
        total = kEepromImageSize;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < total; ++i)
        if (i != 4 && i != 5)
            sum += image->bytes[i];
    return static_cast<uint16_t>(sum);
}

uint16_t otherSector(uint16_t sector) { return sector == kEepromSector0 ? kEepromSector1 : kEepromSector0; }

// One record of an image while walking it: where it starts, its id and
// length. False at the end mark, at the total length, or where a damaged or
// raw-written image has a record that runs past the total length (such a
// record and whatever follows it are not part of the image).
struct RecordWalk {
    const uint8_t* image;
    uint32_t total;
    uint32_t offset;
    uint16_t id;
    uint8_t length;

    bool next()
    {
        if (offset + 2 > total)
            return false;
        decodeParam(image + offset, &id, &length);
        if (id == kEepromEndMarkId)
            return false;
        return offset + 2 + length <= total;
    }
    void advance() { offset += 2u + length; }
};

RecordWalk walkImage(const EepromDescriptor* image)
{
    uint32_t total = totalOf(image->bytes);
    if (total > kEepromImageSize)
        total = kEepromImageSize;
    return RecordWalk{image->bytes, total, kEepromHeaderSize, 0, 0};
}

// Appends a record to an image under construction; false when it would leave
// no room for the end mark within `limit`.
bool putRecord(uint8_t* image, uint32_t* place, uint32_t limit, uint16_t id, const uint8_t* data, uint8_t length)
{
    if (*place + 2u + length + 2u > limit)
        return false;
    encodeParam(image + *place, id, length);
    memcpy(image + *place + 2, data, length);
    *place += 2u + length;
    return true;
}

} // namespace

// --- records and checksum ------------------------------------------------------

void decodeParam(const uint8_t* header, uint16_t* id, uint8_t* length)
{
    uint16_t value = get16(header);
    *id = static_cast<uint16_t>(value >> 4);
    *length = static_cast<uint8_t>(value & 0x0F);
}

void encodeParam(uint8_t* place, uint16_t id, uint8_t length)
{
    put16(place, static_cast<uint16_t>(((id % 4096u) << 4) | (length % 16u)));
}

uint16_t generateChkSum(const EepromDescriptor* image)
{
    return static_cast<uint16_t>(0x10000u - imageSum(image));
}

int32_t checkChkSum(const EepromDescriptor* image)
{
    uint16_t stored = get16(image->bytes + 4);
    return static_cast<uint16_t>(imageSum(image) + stored) == 0 ? 0 : 1;
}

// --- parameters ------------------------------------------------------------------

int32_t readEEpromParameter(uint16_t id, uint8_t* destination, uint8_t* length)
{
    if (currentImage == nullptr || totalOf(currentImage->bytes) > kEepromImageSize)
        return EEPROM_PARAM_NOT_FOUND;
    for (RecordWalk r = walkImage(currentImage); r.next(); r.advance()) {
        if (r.id == id) {
            memcpy(destination, r.image + r.offset + 2, r.length);
            *length = r.length;
            return EEPROM_PARAM_OK;
        }
    }
    return EEPROM_PARAM_NOT_FOUND;
}

int32_t readNetParameter(uint16_t id, uint8_t* destination, uint8_t* length)
{
    return readEEpromParameter(id, destination, length) == 0 ? 0 : 1;
}

// The new image is built in spareImage from the records of currentImage,
// the asked id's records replaced by the new value (or the value appended),
// then the two buffers swap. Values that a record header cannot hold (data
// longer than 15 bytes, ids 0xFFF and above: 0xFFF is the end mark, larger
// ids would be stored as another id) are refused as not fitting, with 8.
// The image may grow up to what a sector holds intact (see CommitBuffer).
int32_t WriteEEpromParameter(uint16_t id, const uint8_t* data, uint8_t length)
{
    if (currentImage == nullptr || length > kEepromMaxDataLength || id >= kEepromEndMarkId)
        return EEPROM_PARAM_NO_ROOM;
    memcpy(spareImage->bytes, currentImage->bytes, kEepromHeaderSize);
    uint32_t total = totalOf(currentImage->bytes);
    if (total + length >= kEepromSectorCapacity)
        return EEPROM_PARAM_NO_ROOM;

    uint8_t* out = spareImage->bytes;
    uint32_t place = kEepromHeaderSize;
    bool replaced = false;
    bool fits = true;
    for (RecordWalk r = walkImage(currentImage); fits && r.next(); r.advance()) {
        if (r.id == id) {
            fits = putRecord(out, &place, kEepromSectorCapacity, id, data, length);
            replaced = true;
        } else {
            fits = putRecord(out, &place, kEepromSectorCapacity, r.id, r.image + r.offset + 2, r.length);
        }
    }
    if (fits && !replaced)
        fits = putRecord(out, &place, kEepromSectorCapacity, id, data, length);
    if (!fits)
        return EEPROM_PARAM_NO_ROOM;
    out[place] = 0xFF;
    out[place + 1] = 0xFF;
    uint16_t newTotal = static_cast<uint16_t>(place + 2);

    EepromDescriptor* former = currentImage;
    currentImage = spareImage;
    spareImage = former;

    put16(currentImage->bytes + 2, newTotal);
    put16(currentImage->bytes + 4, 0);
    put16(currentImage->bytes + 4, generateChkSum(currentImage));
    return EEPROM_PARAM_OK;
}

// --- sectors -------------------------------------------------------------------------

int32_t cleanSector(uint16_t sector)
{
    uint8_t erased[kEepromHeaderSize];
    memset(erased, 0xFF, sizeof erased);
    uint16_t length = kEepromHeaderSize;
    return WriteEEprom_24LC16(sector, erased, &length);
}

// With the EEPROM's addressing, offsets 256 apart share a byte: an image
// longer than 256 bytes overwrites its own beginning in the sector and can
// never read back intact. Such a length in a sector header is refused like a
// wrong checksum (1) without reading, as is one too short to hold the header
// and the end mark (its checksum field would not be part of what was read).
int32_t ReadAndCheckSector(uint16_t sector, uint16_t totalLength)
{
    if (totalLength > kEepromImageSize || totalLength > kEepromSectorCapacity ||
        totalLength < kEepromHeaderSize + 2)
        return EEPROM_PARAM_NOT_FOUND;
    int32_t result = readWaiting(sector, currentImage->bytes, totalLength);
    if (result != I2C_OK)
        return result;
    return checkChkSum(currentImage);
}

int32_t IdentifyValidSector(void)
{
    uint8_t header[2][kEepromHeaderSize];
    const uint16_t sectors[2] = {kEepromSector0, kEepromSector1};
    uint16_t sequence[2];
    uint16_t total[2];
    for (unsigned i = 0; i < 2; ++i) {
        if (readWaiting(sectors[i], header[i], kEepromHeaderSize) != I2C_OK)
            memset(header[i], 0xFF, kEepromHeaderSize);
        sequence[i] = sequenceOf(header[i]);
        if (sequence[i] == 0xFFFF)
            sequence[i] = 0;
        total[i] = totalOf(header[i]);
    }

    unsigned first;
    if (sequence[0] != 0 && sequence[0] >= sequence[1]) {
        first = 0;
    } else if (sequence[1] == 0) {
        memset(currentImage->bytes, 0xFF, kEepromImageSize);
        return EEPROM_PARAM_NO_DESCRIPTOR;
    } else {
        first = 1;
    }
    unsigned valid = first;
    int32_t result = ReadAndCheckSector(sectors[first], total[first]);
    if (result != 0) {
        valid = 1 - first;
        result = ReadAndCheckSector(sectors[valid], total[valid]);
        if (result != 0) {
            // Damaged: the image holds the bytes last read. No commit may
            // follow from it: it would write those bytes as a good image and
            // then erase the header of the other sector, which may hold the
            // good data that a passing bus fault hid. The write sector is
            // forgotten until an identification succeeds.
            writeSector = kEepromNoSector;
            return result;
        }
    }
    validSector = sectors[valid];
    if (sequence[1 - valid] != 0)
        (void)cleanSector(sectors[1 - valid]);
    return 0;
}

// The image goes to the write sector; then the sector it came from has its
// header erased and becomes the next write sector. Images longer than a
// sector holds intact are refused with 1 (see ReadAndCheckSector).
int32_t CommitBuffer(void)
{
    if (currentImage == nullptr)
        return EEPROM_PARAM_NOT_FOUND;
    uint16_t total = totalOf(currentImage->bytes);
    if (total > kEepromImageSize || total > kEepromSectorCapacity)
        return EEPROM_PARAM_NOT_FOUND;
    uint16_t length = total;
    int32_t result = WriteEEprom_24LC16(writeSector, currentImage->bytes, &length);
    if (result != I2C_OK)
        return result;
    validSector = writeSector;
    writeSector = otherSector(validSector);
    (void)cleanSector(writeSector);
    return 0;
}

int32_t InitEEpromParameters(void)
{
    currentImage = &imageBuffers[0];
    spareImage = &imageBuffers[1];
    validSector = kEepromNoSector;
    writeSector = kEepromNoSector;
    memset(imageBuffers, 0xFF, sizeof imageBuffers);
    if (IdentifyValidSector() == 0)
        writeSector = otherSector(validSector);
    else
        writeSector = kEepromNoSector;
    return 0;
}
