// The EEPROM parameter store: one set of small numbered parameters kept as a
// checksummed image (EepromDescriptor) in one of two EEPROM sectors, at
// offsets 0 and 1024. The image of the valid sector is held in RAM; reads
// and writes work there, and a commit writes the whole image to the other
// sector and then erases the header of the sector it came from.
//
// EepromDescriptor (big-endian fields): u16 sequence number (0 and 0xFFFF:
// no descriptor), u16 total length (offset 0 to the end mark inclusive),
// u16 checksum, records back to back, end mark 0xFF 0xFF. A record is a u16
// header (id in bits 15-4, data length in bits 3-0) followed by its data.
#pragma once

#include <stdint.h>

constexpr uint16_t kEepromImageSize = 1000;   // the RAM image buffers
constexpr uint16_t kEepromSectorCapacity = 256; // what a sector holds intact (see the source)
constexpr uint16_t kEepromSector0 = 0;
constexpr uint16_t kEepromSector1 = 1024;
constexpr uint16_t kEepromNoSector = 0xFFFF;
constexpr uint16_t kEepromHeaderSize = 6;
constexpr uint16_t kEepromEndMarkId = 0xFFF;
constexpr uint8_t kEepromMaxDataLength = 15;

enum : int32_t {
    EEPROM_PARAM_OK = 0,
    EEPROM_PARAM_NOT_FOUND = 1, // also: image too long, no write sector, checksum wrong, range
    EEPROM_PARAM_NO_ROOM = 8,
    EEPROM_PARAM_NO_DESCRIPTOR = 9,
};

struct EepromDescriptor {
    uint8_t bytes[kEepromImageSize];
};

// Store state.
extern EepromDescriptor* currentImage;
extern EepromDescriptor* spareImage;
extern uint16_t validSector;
extern uint16_t writeSector;

int32_t InitEEpromParameters(void);
int32_t IdentifyValidSector(void);
int32_t readEEpromParameter(uint16_t id, uint8_t* destination, uint8_t* length);
int32_t readNetParameter(uint16_t id, uint8_t* destination, uint8_t* length);
int32_t WriteEEpromParameter(uint16_t id, const uint8_t* data, uint8_t length);
int32_t CommitBuffer(void);
int32_t ReadAndCheckSector(uint16_t sector, uint16_t totalLength);
int32_t cleanSector(uint16_t sector);
uint16_t generateChkSum(const EepromDescriptor* image);
int32_t checkChkSum(const EepromDescriptor* image);
void decodeParam(const uint8_t* header, uint16_t* id, uint8_t* length);
void encodeParam(uint8_t* place, uint16_t id, uint8_t length);
