#include "sim/register_trace.h"

#include "sim/bus.h"

#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// Names for the PIO and PMC windows, whose models give none of their own.
const char* knownName(const char* peripheral, uint32_t offset)
{
    struct Name {
        uint32_t offset;
        const char* name;
    };
    static const Name pio[] = {{0x00, "PER"},  {0x04, "PDR"},  {0x08, "PSR"},  {0x10, "OER"},  {0x14, "ODR"},
                               {0x18, "OSR"},  {0x20, "IFER"}, {0x24, "IFDR"}, {0x28, "IFSR"}, {0x30, "SODR"},
                               {0x34, "CODR"}, {0x38, "ODSR"}, {0x3C, "PDSR"}, {0x40, "IER"},  {0x44, "IDR"},
                               {0x48, "IMR"},  {0x4C, "ISR"},  {0x50, "MDER"}, {0x54, "MDDR"}, {0x58, "MDSR"},
                               {0x60, "PUDR"}, {0x64, "PUER"}, {0x68, "PUSR"}, {0x70, "ASR"},  {0x74, "BSR"},
                               {0x78, "ABSR"}, {0xA0, "OWER"}, {0xA4, "OWDR"}, {0xA8, "OWSR"}};
    static const Name pmc[] = {{0x00, "SCER"}, {0x04, "SCDR"}, {0x08, "SCSR"}, {0x10, "PCER"}, {0x14, "PCDR"},
                               {0x18, "PCSR"}, {0x20, "MOR"},  {0x24, "MCFR"}, {0x28, "PLLAR"}, {0x2C, "PLLBR"},
                               {0x30, "MCKR"}, {0x40, "PCK0"}, {0x44, "PCK1"}, {0x60, "IER"},  {0x64, "IDR"},
                               {0x68, "SR"},   {0x6C, "IMR"}};
    const Name* table = nullptr;
    std::size_t size = 0;
    if (std::strncmp(peripheral, "PIO", 3) == 0) {
        table = pio;
        size = sizeof pio / sizeof pio[0];
    } else if (std::strcmp(peripheral, "PMC") == 0) {
        table = pmc;
        size = sizeof pmc / sizeof pmc[0];
    }
    for (std::size_t i = 0; i < size; ++i)
        if (table[i].offset == offset)
            return table[i].name;
    return nullptr;
}

} // namespace

RegisterTrace::RegisterTrace(std::size_t capacity) : ring_(capacity > 0 ? capacity : 1) {}

void RegisterTrace::record(Time time, uint32_t address, uint32_t value, bool write, int context,
                           const char* peripheral, const Peripheral* model, uint32_t offset)
{
    ++accesses_;
    if (count_ > 0 && !write) {
        Entry& last = newest();
        if (!last.write && last.address == address && last.value == value && last.context == context) {
            ++last.count;
            last.lastTime = time;
            return;
        }
    }
    if (open_ && sink_)
        sink_(format(newest()));
    Entry& e = ring_[head_];
    e = Entry{time, time, address, value, write, context, 1, peripheral, model, offset};
    head_ = (head_ + 1) % ring_.size();
    if (count_ < ring_.size())
        ++count_;
    open_ = true;
}

void RegisterTrace::flush()
{
    if (open_ && sink_)
        sink_(format(newest()));
    open_ = false;
}

void RegisterTrace::clear()
{
    head_ = 0;
    count_ = 0;
    open_ = false;
}

std::vector<RegisterTrace::Entry> RegisterTrace::last(std::size_t n) const
{
    if (n > count_)
        n = count_;
    std::vector<Entry> out;
    out.reserve(n);
    for (std::size_t i = n; i > 0; --i)
        out.push_back(ring_[(head_ + ring_.size() - i) % ring_.size()]);
    return out;
}

std::string RegisterTrace::format(const Entry& e)
{
    char name[48];
    const char* reg = e.model != nullptr ? e.model->registerName(e.offset) : nullptr;
    if (reg == nullptr && e.peripheral != nullptr)
        reg = knownName(e.peripheral, e.offset);
    if (e.peripheral == nullptr)
        std::snprintf(name, sizeof name, "0x%08X", e.address);
    else if (reg != nullptr)
        std::snprintf(name, sizeof name, "%s.%s", e.peripheral, reg);
    else
        std::snprintf(name, sizeof name, "%s+0x%03X", e.peripheral, e.offset);
    char context[16];
    if (e.context == kTask)
        std::snprintf(context, sizeof context, "task");
    else if (e.context < 0)
        std::snprintf(context, sizeof context, "irq");
    else
        std::snprintf(context, sizeof context, "irq %d", e.context);
    char line[160];
    int n = std::snprintf(line, sizeof line, "%14.3f us  %-7s %-22s %s 0x%08X", static_cast<double>(e.time) / 1000.0,
                          context, name, e.write ? "write" : "read ", e.value);
    if (e.count > 1 && n > 0 && static_cast<std::size_t>(n) < sizeof line)
        std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "  x%u until %.3f us", e.count,
                      static_cast<double>(e.lastTime) / 1000.0);
    return line;
}

std::string RegisterTrace::describe(std::size_t n) const
{
    std::string text;
    for (const Entry& e : last(n)) {
        text += format(e);
        text += '\n';
    }
    return text;
}

} // namespace sim
