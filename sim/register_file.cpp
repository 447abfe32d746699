#include "sim/register_file.h"

namespace sim {

RegisterFile::RegisterFile(uint32_t size, std::initializer_list<std::pair<uint32_t, uint32_t>> resetValues)
    : words_(size / 4, 0u)
{
    for (const auto& [offset, value] : resetValues)
        words_[offset / 4] = value;
}

uint32_t RegisterFile::read(uint32_t offset) { return words_[offset / 4]; }

void RegisterFile::write(uint32_t offset, uint32_t value) { words_[offset / 4] = value; }

} // namespace sim
