// Scenario commands for the raw NAND device: the application's client
// VK_nandflash on "NfIodev0" (page read and write, block erase, bad-block
// check) and the chip itself on the board (its contents, factory bad blocks,
// program and erase failures).
//
//   nand write BLOCK PAGE [data=ramp|zero|HEX] [seed=N]   page through the device
//   nand read BLOCK PAGE                                 page through the device
//   nand erase BLOCK | nand check BLOCK                  through the device
//   nand dump BLOCK PAGE                                 the chip's own page
//   nand factory-bad BLOCK | nand fail-program BLOCK PAGE | nand fail-erase BLOCK
//
// The client polls the busy register every millisecond as the application
// does; while it waits, simulated time passes for the whole board.
#include "tools/boardsim/boardsim.h"

#include "harness/nand_application.h"

#include <cstdio>

namespace boardsim {

namespace {

constexpr const char* kSource = "NfIodev0";

struct NandState {
    harness::VkNandflash client;
    bool opened = false;
};

NandState& state()
{
    static NandState s;
    return s;
}

const char* statusText(harness::VkNandflash::Status status)
{
    switch (status) {
    case harness::VkNandflash::Status::Ok: return "done";
    case harness::VkNandflash::Status::Busy: return "device busy, not done";
    case harness::VkNandflash::Status::Halted: return "a register call failed: the task would halt";
    case harness::VkNandflash::Status::NoDevice: return "no device NfIodev0";
    }
    return "?";
}

uint32_t blockWord(const Command& c, size_t index)
{
    return static_cast<uint32_t>(parseNumber(c.word(index, "block"), "block"));
}

uint32_t pageWord(const Command& c, size_t index)
{
    uint64_t page = parseNumber(c.word(index, "page"), "page");
    if (page > 63)
        throw ScenarioError("page " + std::to_string(page) + " beyond 63");
    return static_cast<uint32_t>(page);
}

std::vector<uint8_t> pageData(const Command& c)
{
    std::vector<uint8_t> data(harness::VkNandflash::kPageBytes, 0);
    std::string kind = c.text("data", "ramp");
    uint64_t seed = c.number("seed", 0);
    if (kind == "ramp") {
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i + seed);
    } else if (kind != "zero") {
        std::vector<uint8_t> bytes = parseHexBytes({kind});
        for (size_t i = 0; i < data.size() && !bytes.empty(); ++i)
            data[i] = bytes[i % bytes.size()];
    }
    return data;
}

std::string summary(const std::vector<uint8_t>& page, size_t count)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += page[i];
    char text[32];
    std::snprintf(text, sizeof text, " (sum 0x%08X)", sum);
    return hexBytes(page.data(), count, 16) + text;
}

harness::VkNandflash& client(Tool& tool)
{
    NandState& s = state();
    if (!s.opened) {
        if (s.client.open() != harness::VkNandflash::Status::Ok)
            throw ScenarioError("no device NfIodev0");
        s.opened = true;
    }
    (void)tool;
    return s.client;
}

void report(Tool& tool, const std::string& what, harness::VkNandflash::Status status)
{
    tool.trace().line(tool.now(), kSource, what + ": " + statusText(status));
}

// The device reports in register 7 whether the chip did the last write or
// erase (the application's client does not look).
void reportWithResult(Tool& tool, const std::string& what, harness::VkNandflash::Status status)
{
    IODevice device = nullptr;
    Value result = 0;
    if (status != harness::VkNandflash::Status::Ok || RequestIODevice("NfIodev0", &device) != Success ||
        ReadIODeviceRegister(device, 7, &result) != Success) {
        report(tool, what, status);
        return;
    }
    tool.trace().line(tool.now(), kSource,
                      what + ": " + statusText(status) + (result != 0 ? ", register 7: failed or refused" : ""));
}

void nandCommand(Tool& tool, const Command& c)
{
    const std::string& what = c.word(1, "write|read|erase|check|dump|factory-bad|fail-program|fail-erase");
    sim::NandFlash& chip = tool.board().board().nand();
    if (what == "write") {
        uint32_t block = blockWord(c, 2), page = pageWord(c, 3);
        std::vector<uint8_t> data = pageData(c);
        c.finish();
        auto status = client(tool).writePage(block, page, data.data());
        reportWithResult(tool, "write block " + std::to_string(block) + " page " + std::to_string(page), status);
    } else if (what == "read") {
        uint32_t block = blockWord(c, 2), page = pageWord(c, 3);
        c.finish();
        std::vector<uint8_t> data(harness::VkNandflash::kPageBytes);
        auto status = client(tool).readPage(block, page, data.data());
        std::string where = "read block " + std::to_string(block) + " page " + std::to_string(page);
        if (status == harness::VkNandflash::Status::Ok)
            tool.trace().line(tool.now(), kSource, where + ": " + summary(data, data.size()));
        else
            report(tool, where, status);
    } else if (what == "erase") {
        uint32_t block = blockWord(c, 2);
        c.finish();
        reportWithResult(tool, "erase block " + std::to_string(block), client(tool).eraseBlock(block));
    } else if (what == "check") {
        uint32_t block = blockWord(c, 2);
        c.finish();
        bool bad = true;
        auto status = client(tool).checkBlock(block, &bad);
        std::string where = "check block " + std::to_string(block);
        if (status == harness::VkNandflash::Status::Ok)
            tool.trace().line(tool.now(), kSource, where + ": " + (bad ? "bad" : "good"));
        else
            report(tool, where, status);
    } else if (what == "dump") {
        uint32_t block = blockWord(c, 2), page = pageWord(c, 3);
        c.finish();
        if (block >= chip.type().blocks)
            throw ScenarioError("block beyond the chip");
        std::vector<uint8_t> bytes = chip.page(block, page);
        tool.trace().line(tool.now(), "nand", "block " + std::to_string(block) + " page " + std::to_string(page) +
                                                  ": " + summary(bytes, 2048) + ", spare " +
                                                  hexBytes(bytes.data() + 2048, 64, 8));
    } else if (what == "factory-bad" || what == "fail-erase") {
        uint32_t block = blockWord(c, 2);
        c.finish();
        if (block >= chip.type().blocks)
            throw ScenarioError("block beyond the chip");
        if (what == "factory-bad")
            chip.markFactoryBad(block);
        else
            chip.injectEraseFailure(block);
        tool.trace().line(tool.now(), "nand", what + " block " + std::to_string(block));
    } else if (what == "fail-program") {
        uint32_t block = blockWord(c, 2), page = pageWord(c, 3);
        c.finish();
        if (block >= chip.type().blocks)
            throw ScenarioError("block beyond the chip");
        chip.injectProgramFailure(block, page);
        tool.trace().line(tool.now(), "nand", "fail-program block " + std::to_string(block) + " page " +
                                                  std::to_string(page));
    } else {
        throw ScenarioError("unknown nand command '" + what + "'");
    }
}

const RegisterModule nandModule{[](Tool& tool) {
    tool.addSummary([](Tool& t) {
        const sim::NandFlash::Statistics& s = t.board().board().nand().statistics();
        t.trace().line(t.now(), "nand",
                       std::to_string(s.pageReads) + " page reads, " + std::to_string(s.programs) + " programs, " +
                           std::to_string(s.erases) + " erases on the chip");
    });
}};

const RegisterCommand nandCommandSpec{
    {"nand",
     "nand write BLOCK PAGE [data=ramp|zero|HEX] [seed=N] | nand read BLOCK PAGE | nand erase BLOCK | "
     "nand check BLOCK | nand dump BLOCK PAGE | nand factory-bad BLOCK | nand fail-program BLOCK PAGE | "
     "nand fail-erase BLOCK",
     nandCommand}};

} // namespace

} // namespace boardsim
