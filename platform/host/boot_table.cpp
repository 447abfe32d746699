// The OS's reader of the boot table: every count, offset, index and text of
// the table is checked before anything of it is used, so a table that does
// not fit together is refused instead of read outside its words.
#include "platform/boot.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace platform {

namespace {

constexpr size_t kMaxText = 64;
// The standard objects the kernel places in a user address space's reserved
// range, by object number.
constexpr const char* kStandardTick = "StandardTick";
constexpr const char* kHighResTimer = "HighResTimer";

class Reader {
public:
    Reader(const void* table, size_t size, std::string* reason)
        : base_(static_cast<const uint8_t*>(table)), size_(size), reason_(reason)
    {
    }

    bool read(BootTableView* view)
    {
        if (base_ == nullptr || size_ < sizeof(BootTableHeader) + 4 || size_ % 4 != 0)
            return refuse("boot table: too short");
        uint32_t end;
        std::memcpy(&end, base_ + size_ - 4, 4);
        if (end != kBootTableEnd)
            return refuse("boot table: no end word");
        const auto* header = reinterpret_cast<const BootTableHeader*>(base_);
        view_.base = base_;
        view_.size = size_;
        if (!records(header->addressSpaces, header->addressSpaceCount, sizeof(BootAddressSpace), "address spaces") ||
            !records(header->initialTasks, header->initialTaskCount, sizeof(BootInitialTask), "initial tasks") ||
            !records(header->sharedLibraries, header->sharedLibraryCount, sizeof(BootSharedLibrary), "libraries"))
            return false;
        if (header->addressSpaceCount == 0)
            return refuse("boot table: no kernel record");
        view_.spaces = at<BootAddressSpace>(header->addressSpaces);
        view_.spaceCount = header->addressSpaceCount;
        view_.tasks = at<BootInitialTask>(header->initialTasks);
        view_.taskCount = header->initialTaskCount;
        view_.libraries = at<BootSharedLibrary>(header->sharedLibraries);
        view_.libraryCount = header->sharedLibraryCount;
        for (unsigned s = 0; s < view_.spaceCount; ++s)
            if (!spaceRecords(s))
                return false;
        for (unsigned s = 0; s < view_.spaceCount; ++s)
            if (!maps(s) || !objects(s))
                return false;
        for (unsigned t = 0; t < view_.taskCount; ++t)
            if (!task(t))
                return false;
        for (unsigned l = 0; l < view_.libraryCount; ++l)
            if (!library(l))
                return false;
        *view = view_;
        return true;
    }

private:
    template <typename T> const T* at(uint32_t offset) const
    {
        return reinterpret_cast<const T*>(base_ + offset);
    }

    bool refuse(const std::string& why)
    {
        if (reason_ != nullptr)
            *reason_ = why;
        return false;
    }

    // count records of `size` bytes at `offset`, all before the end word.
    bool records(uint32_t offset, uint32_t count, size_t size, const char* what)
    {
        size_t limit = size_ - 4;
        if (offset % 4 != 0 || offset > limit || count > (limit - offset) / size)
            return refuse(std::string("boot table: ") + what + " outside the table");
        return true;
    }

    bool validText(uint32_t offset) const
    {
        if (offset >= size_ - 4)
            return false;
        size_t room = std::min(kMaxText, size_ - 4 - offset);
        return std::memchr(base_ + offset, 0, room) != nullptr;
    }

    bool spaceRecords(unsigned s)
    {
        const BootAddressSpace& space = view_.spaces[s];
        std::string which = "address space " + std::to_string(s);
        if (!records(space.map, space.mapCount, sizeof(BootMapEntry), (which + " map").c_str()) ||
            !records(space.objects, space.objectCount, sizeof(BootObject), (which + " objects").c_str()))
            return false;
        if (space.objectCount > space.objectCapacity)
            return refuse("boot table: " + which + " has more objects than room");
        return true;
    }

    bool maps(unsigned s)
    {
        const BootAddressSpace& space = view_.spaces[s];
        const BootMapEntry* map = at<BootMapEntry>(space.map);
        const BootMapEntry* pieces = at<BootMapEntry>(view_.spaces[0].map);
        uint64_t previousEnd = 0;
        for (unsigned e = 0; e < space.mapCount; ++e) {
            const BootMapEntry& entry = map[e];
            std::string which = "boot table: address space " + std::to_string(s) + " map entry " + std::to_string(e);
            uint64_t end = uint64_t(entry.address) + entry.size;
            if (entry.size == 0 || end > 0x100000000ull)
                return refuse(which + ": bad size");
            if (s != 0 && entry.address < previousEnd)
                return refuse(which + ": overlaps the entry before it");
            previousEnd = end;
            if (s == 0) {
                if (entry.piece != kNoPiece)
                    return refuse(which + ": a physical piece refers to a piece");
                continue;
            }
            if (entry.piece == kNoPiece)
                continue;
            if (entry.piece >= view_.spaces[0].mapCount)
                return refuse(which + ": no such physical piece");
            if (entry.size > pieces[entry.piece].size)
                return refuse(which + ": larger than its physical piece");
        }
        return true;
    }

    bool memoryRange(unsigned s, const BootObject& object, std::string& why)
    {
        uint32_t space = object.parameter[0];
        uint32_t entry = object.parameter[1];
        if (space >= view_.spaceCount || (space != 0 && space != s)) {
            why = "a memory range of another address space";
            return false;
        }
        if (entry >= view_.spaces[space].mapCount) {
            why = "no such map entry";
            return false;
        }
        return true;
    }

    bool standardObject(unsigned s, unsigned index, const BootObject& object)
    {
        switch (index) {
        case 1: return object.kind == kObjectMemoryRegion && object.parameter[0] == 0;
        case 2: return object.kind == kObjectLinked && std::strcmp(view_.text(object.parameter[0]), kStandardTick) == 0;
        case 3: return object.kind == kObjectTask && object.parameter[0] < view_.taskCount &&
                       view_.tasks[object.parameter[0]].addressSpace == s;
        case 5: return object.kind == kObjectLinked && std::strcmp(view_.text(object.parameter[0]), kHighResTimer) == 0;
        default: return object.kind == kObjectEmpty;
        }
    }

    bool objects(unsigned s)
    {
        const BootAddressSpace& space = view_.spaces[s];
        const BootObject* table = at<BootObject>(space.objects);
        for (unsigned i = 0; i < space.objectCount; ++i) {
            const BootObject& object = table[i];
            std::string which = "boot table: address space " + std::to_string(s) + " object " + std::to_string(i);
            std::string why;
            switch (object.kind) {
            case kObjectEmpty:
            case kObjectValue: break;
            case kObjectMemoryRegion:
                if (!memoryRange(s, object, why))
                    return refuse(which + ": " + why);
                break;
            case kObjectTask:
                if (object.parameter[0] >= view_.taskCount)
                    return refuse(which + ": no such task");
                break;
            case kObjectLinked:
                if (!validText(object.parameter[0]))
                    return refuse(which + ": name outside the table");
                break;
            default: return refuse(which + ": unknown kind " + std::to_string(object.kind));
            }
            if (s != 0 && i < kReservedObjectCount && !standardObject(s, i, object))
                return refuse(which + " lies in the kernel's reserved object range");
        }
        return true;
    }

    bool task(unsigned t)
    {
        const BootInitialTask& task = view_.tasks[t];
        std::string which = "boot table: initial task " + std::to_string(t);
        if (task.addressSpace == 0 || task.addressSpace >= view_.spaceCount)
            return refuse(which + ": no such address space");
        if (!validText(task.name) || !validText(task.programPath))
            return refuse(which + ": name outside the table");
        const BootAddressSpace& space = view_.spaces[task.addressSpace];
        if (task.stackMapEntry >= space.mapCount ||
            (at<BootMapEntry>(space.map)[task.stackMapEntry].flags & kMapInitialStack) == 0)
            return refuse(which + ": its stack is not a stack entry");
        if (task.priority > task.maximumPriority || task.weight > task.maximumWeight)
            return refuse(which + ": priority above its maximum");
        return true;
    }

    bool library(unsigned l)
    {
        const BootSharedLibrary& library = view_.libraries[l];
        std::string which = "boot table: shared library " + std::to_string(l);
        if (!validText(library.name))
            return refuse(which + ": name outside the table");
        if (library.textPiece >= view_.spaces[0].mapCount ||
            library.textLength > at<BootMapEntry>(view_.spaces[0].map)[library.textPiece].size)
            return refuse(which + ": text outside its piece");
        return true;
    }

    const uint8_t* base_;
    size_t size_;
    std::string* reason_;
    BootTableView view_;
};

} // namespace

const BootMapEntry* BootTableView::map(unsigned space) const
{
    return reinterpret_cast<const BootMapEntry*>(base + spaces[space].map);
}

const BootObject* BootTableView::objects(unsigned space) const
{
    return reinterpret_cast<const BootObject*>(base + spaces[space].objects);
}

const char* BootTableView::text(uint32_t offset) const
{
    if (offset >= size || std::memchr(base + offset, 0, std::min(kMaxText, size - offset)) == nullptr)
        return "";
    return reinterpret_cast<const char*>(base + offset);
}

bool readBootTable(const void* table, size_t size, BootTableView* view, std::string* reason)
{
    Reader reader(table, size, reason);
    BootTableView result;
    if (!reader.read(&result))
        return false;
    if (view != nullptr)
        *view = result;
    return true;
}

} // namespace platform
