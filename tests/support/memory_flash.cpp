#include "support/memory_flash.h"

#include "platform/tasks.h"

#include <algorithm>
#include <cstring>

namespace testing_support {

namespace {
constexpr size_t kBlockBytes = size_t(platform::kFlashPageSize) * platform::kFlashPagesPerBlock;
}

MemoryFlash::MemoryFlash(unsigned blocks) : blocks_(blocks) {}

std::vector<uint8_t>& MemoryFlash::blockData(unsigned block)
{
    auto& data = data_[block];
    if (data.empty())
        data.assign(kBlockBytes, 0xFF);
    return data;
}

bool MemoryFlash::readPage(unsigned block, unsigned p, uint8_t* data)
{
    if (block >= blocks_ || p >= platform::kFlashPagesPerBlock)
        return false;
    auto it = data_.find(block);
    if (it == data_.end())
        std::memset(data, 0xFF, platform::kFlashPageSize);
    else
        std::memcpy(data, it->second.data() + size_t(p) * platform::kFlashPageSize, platform::kFlashPageSize);
    return true;
}

bool MemoryFlash::programPage(unsigned block, unsigned p, const uint8_t* data)
{
    if (block >= blocks_ || p >= platform::kFlashPagesPerBlock)
        return false;
    usleep(kProgramMicroseconds);
    if (failPrograms_)
        return false;
    uint8_t* target = blockData(block).data() + size_t(p) * platform::kFlashPageSize;
    for (unsigned i = 0; i < platform::kFlashPageSize; ++i)
        target[i] &= data[i];
    return true;
}

bool MemoryFlash::eraseBlock(unsigned block)
{
    if (block >= blocks_)
        return false;
    usleep(kEraseMicroseconds);
    data_.erase(block);
    ++erases_;
    return true;
}

bool MemoryFlash::pageWritten(unsigned block, unsigned p) const
{
    auto it = data_.find(block);
    if (it == data_.end())
        return false;
    const uint8_t* start = it->second.data() + size_t(p) * platform::kFlashPageSize;
    return std::any_of(start, start + platform::kFlashPageSize, [](uint8_t b) { return b != 0xFF; });
}

} // namespace testing_support
