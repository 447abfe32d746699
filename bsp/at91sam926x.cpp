#include "bsp/at91sam926x.h"

#include "chip/at91sam9263.h"
#include "chip/mmio.h"
#include "chip/pmc.h"
#include "chip/system_timers.h"
#include "chip/tc.h"
#include "platform/kernel_state.h"
#include "platform/klib.h"
#include "platform/timers.h"

namespace {

struct ClockState {
    uint32_t processorClock;
    uint32_t masterClock;
};

KERNEL_STATE ClockState clocks;

// (main oscillator div DIV) x (MUL + 1): the division first, in integers;
// a divider of 0 gives 0.
uint32_t pllFrequency(uint32_t pllr)
{
    uint32_t div = pllr & pmc::PLL_DIV_MASK;
    uint32_t mul = (pllr & pmc::PLL_MUL_MASK) >> pmc::PLL_MUL_SHIFT;
    if (div == 0)
        return 0;
    return (pmc::kMainOscillatorHz / div) * (mul + 1);
}

// --- time stamp -------------------------------------------------------------
//
// Two slots, each a base (the counter value at the start of its 2^32
// period) and the last counter value seen. Bit 0 of the sequence selects
// the current slot. The update writes the slot's words before it moves the
// sequence on; a reader retries until the sequence it started with is still
// there.
//
// Memory ordering. On the target the writer runs with interrupts disabled
// on the one processor, so a reader sees either none or all of an update;
// a compiler barrier keeps the stores before the sequence store. On the
// host the stress tests run writer and readers as real threads: the
// sequence is stored with release and loaded with acquire, and the reader
// fences before it looks at the sequence again. The reader loads the slot's
// last value before it reads the counter: an update between the two can
// then only raise the counter above what the reader compares it with,
// never below, so an update that lands while the reader runs cannot pass
// for a wrap (on the target either order is safe).
struct TimestampState {
    uint32_t last[2];
    uint32_t interruptsSeen;
    uint32_t sequence;
    uint64_t base[2];
};

KERNEL_STATE TimestampState stamp;

constexpr uint64_t kWrap = 1ull << 32;

#if defined(BOARD_TARGET)
inline void compilerBarrier() { __asm__ __volatile__("" ::: "memory"); }
template <typename T> inline T loadWord(const T* p)
{
    return *static_cast<const volatile T*>(p);
}
template <typename T> inline void storeWord(T* p, T v)
{
    *static_cast<volatile T*>(p) = v;
}
inline uint32_t loadSequence()
{
    uint32_t g = loadWord(&stamp.sequence);
    compilerBarrier();
    return g;
}
inline void storeSequence(uint32_t g)
{
    compilerBarrier();
    storeWord(&stamp.sequence, g);
}
inline uint32_t recheckSequence()
{
    compilerBarrier();
    return loadWord(&stamp.sequence);
}
#else
template <typename T> inline T loadWord(const T* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
template <typename T> inline void storeWord(T* p, T v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }
inline uint32_t loadSequence() { return __atomic_load_n(&stamp.sequence, __ATOMIC_ACQUIRE); }
inline void storeSequence(uint32_t g) { __atomic_store_n(&stamp.sequence, g, __ATOMIC_RELEASE); }
inline uint32_t recheckSequence()
{
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    return __atomic_load_n(&stamp.sequence, __ATOMIC_RELAXED);
}
#endif

inline uint32_t readCounter() { return mmio::read32(at91::kPitBase + pit::PIT_PIIR); }

void noteInterruptsEnabled()
{
    if (stamp.interruptsSeen == 0 && ASP_InterruptsEnabled())
        stamp.interruptsSeen = 1;
}

// Before interrupts were ever enabled only one context runs: the reader
// keeps the current slot up to date itself.
uint64_t readAtStartUp()
{
    uint32_t s = stamp.sequence & 1u;
    uint32_t c = readCounter();
    if (c < stamp.last[s])
        stamp.base[s] += kWrap;
    stamp.last[s] = c;
    return stamp.base[s] + c;
}

uint64_t readLockFree()
{
    for (;;) {
        uint32_t g = loadSequence();
        uint32_t s = g & 1u;
        uint64_t b = loadWord(&stamp.base[s]);
        uint32_t last = loadWord(&stamp.last[s]);
        uint32_t c = readCounter();
        if (c < last)
            b += kWrap;
        if (recheckSequence() == g)
            return b + c;
    }
}

// --- alarm ------------------------------------------------------------------

constexpr uint32_t kTimer0Vector = at91::vectorOfPeripheral(at91::pid::kTc012);
KERNEL_STATE ChainedExceptionHandlerStruct timer0Handler;

inline void tcWrite(uint32_t offset, uint32_t value) { mmio::write32(at91::kTc0Base + offset, value); }

// --- target name ------------------------------------------------------------

constexpr char kTargetName[] = "AT91SAM9263-QELIII";
KERNEL_STATE char targetName[48];

char* appendText(char* out, const char* text)
{
    size_t n = strlen(text);
    memcpy(out, text, n);
    return out + n;
}

char* appendDecimal(char* out, uint32_t value)
{
    char digits[10];
    unsigned n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

} // namespace

void CalculatePLLSettings(void)
{
    uint32_t plla = pllFrequency(mmio::read32(at91::kPmcBase + pmc::CKGR_PLLAR));
    uint32_t pllb = pllFrequency(mmio::read32(at91::kPmcBase + pmc::CKGR_PLLBR));
    uint32_t mckr = mmio::read32(at91::kPmcBase + pmc::PMC_MCKR);
    uint32_t css = mckr & pmc::MCKR_CSS_MASK;
    uint32_t pres = (mckr & pmc::MCKR_PRES_MASK) >> pmc::MCKR_PRES_SHIFT;
    uint32_t mdiv = (mckr & pmc::MCKR_MDIV_MASK) >> pmc::MCKR_MDIV_SHIFT;

    uint32_t processor = 0;
    if (css == pmc::MCKR_CSS_PLLA)
        processor = plla >> pres;
    else if (css == pmc::MCKR_CSS_PLLB)
        processor = pllb >> pres;
    // PRES 7 is reserved on the chip; the shift by 7 keeps it defined.
    clocks.processorClock = processor;
    clocks.masterClock = processor >> mdiv;
}

uint32_t GetMasterClock(void) { return clocks.masterClock; }

uint32_t GetProcessorClock(void) { return clocks.processorClock; }

void INTERRUPT_HardwareTimestampUpdate(void)
{
    noteInterruptsEnabled();
    uint32_t g = stamp.sequence;
    uint32_t s = g & 1u;
    uint32_t c = readCounter();
    if (c >= stamp.last[s]) {
        storeWord(&stamp.last[s], c);
        storeSequence(g + 2);
    } else {
        // The counter wrapped: the other slot becomes current.
        storeWord(&stamp.base[1 - s], stamp.base[s] + kWrap);
        storeWord(&stamp.last[1 - s], c);
        storeSequence(g + 1);
    }
}

void BSP_GetTimestamp(uint64_t* out)
{
    noteInterruptsEnabled();
    *out = stamp.interruptsSeen == 0 ? readAtStartUp() : readLockFree();
}

void BSP_GetUpdateTimestamp(uint64_t* out) { BSP_GetTimestamp(out); }

Value InitializePIT(void)
{
    uint32_t mr = mmio::read32(at91::kPitBase + pit::PIT_MR);
    mmio::write32(at91::kPitBase + pit::PIT_MR, mr | pit::MR_PITEN);
    mr = mmio::read32(at91::kPitBase + pit::PIT_MR);
    mmio::write32(at91::kPitBase + pit::PIT_MR, (mr & (pit::MR_PITEN | pit::MR_PITIEN)) | pit::MR_PIV_MASK);
    return 0;
}

Value InitializeTimer0(void)
{
    const uint32_t tcClock = 1u << at91::pid::kTc012;
    mmio::write32(at91::kPmcBase + pmc::PMC_PCER, tcClock);
    timer0Handler.Handler = timer0Interrupt;
    timer0Handler.Vector = kTimer0Vector;
    if (SetChainedExceptionHandler(&timer0Handler, "System Timer0 Interrupt") != 0)
        return 1;
    mmio::write32(at91::kPmcBase + pmc::PMC_PCER, tcClock);
    tcWrite(tc::TC_CCR, tc::CCR_CLKDIS);
    tcWrite(tc::TC_IDR, 0xFF);
    (void)mmio::read32(at91::kTc0Base + tc::TC_SR);
    tcWrite(tc::TC_CMR, tc::CMR_TIMER_CLOCK3);
    EnableVector(kTimer0Vector);
    return 0;
}

Value AT91SAM926X_InitializeTimer(void)
{
    TheHighResTimerDriver.GetTimestamp = BSP_GetTimestamp;
    TheHighResTimerDriver.SetAlarm = timer0SetAlarm;
    TheHighResTimerDriver.reserved0 = 0;
    TheHighResTimerDriver.tickNumerator = 0x4000000;
    TheHighResTimerDriver.reserved1 = 0;
    TheHighResTimerDriver.tickDenominator = GetMasterClock() >> 10;
    TheHighResTimerDriver.reserved2 = 0;
    if (InitializePIT() != 0 || InitializeTimer0() != 0)
        return 1;
    HighResTimerInitialize();
    return 0;
}

void timer0SetAlarm(Value delay)
{
    INTERRUPT_HardwareTimestampUpdate();
    tcWrite(tc::TC_RC, (delay / 2) & 0xFFFF);
    tcWrite(tc::TC_CCR, tc::CCR_CLKEN);
    tcWrite(tc::TC_IER, tc::SR_CPCS);
    tcWrite(tc::TC_CCR, tc::CCR_SWTRG);
}

Value timer0Interrupt(ChainedExceptionHandlerStruct*)
{
    uint32_t sr = mmio::read32(at91::kTc0Base + tc::TC_SR);
    if ((sr & tc::SR_CPCS) == 0)
        return 1;
    tcWrite(tc::TC_IDR, tc::SR_CPCS);
    tcWrite(tc::TC_CCR, tc::CCR_CLKDIS);
    INTERRUPT_HighResTimerInterrupt();
    return 0;
}

const char* RTOS_TargetName(void)
{
    if (targetName[0] == '\0') {
        char* out = appendText(targetName, kTargetName);
        uint32_t hz = clocks.processorClock;
        if (hz != 0) {
            out = appendText(out, " @ ");
            // Rounded to whole MHz; 64 bits so that clocks near 2^32 Hz do
            // not overflow the rounding.
            out = appendDecimal(out, static_cast<uint32_t>((static_cast<uint64_t>(hz) + 500000u) / 1000000u));
            out = appendText(out, " MHz");
        }
        *out = '\0';
    }
    return targetName;
}

void BSP_Doze(void) { mmio::write32(at91::kPmcBase + pmc::PMC_SCDR, 1); }
