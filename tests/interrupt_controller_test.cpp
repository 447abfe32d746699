// The board's interrupt path from outside: peripheral sources and PIO line
// changes on the simulated chip reach the handlers installed on their
// vectors through the AIC, the cascaded PIO line controllers and the
// kernel's interrupt-controller framework.
#include "bsp/vk_at91sam926x_interrupt.h"
#include "chip/aic.h"
#include "chip/at91sam9263.h"
#include "chip/pio.h"
#include "harness/simulated_board.h"
#include "platform/interrupt_controller_host.h"
#include "support/register_recorder.h"

#include <gtest/gtest.h>

#include <vector>

using testing_support::rd;
using testing_support::RegisterRecorder;
using testing_support::wr;

namespace {

constexpr uint32_t kAic = at91::kAicBase;

// Handlers that note which vector ran, in order.
std::vector<Value> g_ran;
Value noteVector(void*, void* data)
{
    g_ran.push_back(static_cast<Value>(reinterpret_cast<uintptr_t>(data)));
    return 0;
}
void install(Value vector)
{
    SetExceptionHandler(vector, noteVector, reinterpret_cast<void*>(static_cast<uintptr_t>(vector)), "test");
    EnableVector(vector);
}

class InterruptPath : public ::testing::Test {
protected:
    InterruptPath()
    {
        g_ran.clear();
        board.boot();
    }
    void TearDown() override { EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe(); }

    sim::Pio& pio(char c) { return board.board().pio(c); }
    sim::Aic& aic() { return board.board().aic(); }
    // The processor takes what is pending now (as after any event).
    void takeInterrupts() { platform::dispatchInterrupts(); }

    harness::SimulatedBoard board;
};

TEST_F(InterruptPath, VectorNumberingOfSourcesAndLines)
{
    struct Case {
        Value vector;
        const char* what;
        std::function<void()> raise;
        std::function<void()> lower;
    };
    const Case cases[] = {
        {36, "AIC source 31 (edge sense)", [&] { board.board().interruptLines().set(31, true); },
         [&] { board.board().interruptLines().set(31, false); }},
        {37, "PIOA line 0", [&] { pio('A').driveExternal(0, false); }, [&] { pio('A').releaseExternal(0); }},
        {105, "PIOD line 4", [&] { pio('D').driveExternal(4, false); }, [&] { pio('D').releaseExternal(4); }},
        {132, "PIOD line 31", [&] { pio('D').driveExternal(31, false); }, [&] { pio('D').releaseExternal(31); }},
        {69 + 9, "PIOB line 9", [&] { pio('B').driveExternal(9, false); }, [&] { pio('B').releaseExternal(9); }},
    };
    ASSERT_EQ(SetExceptionSense(36, 1), 0u);
    for (const Case& c : cases) {
        g_ran.clear();
        install(c.vector);
        c.raise();
        takeInterrupts();
        c.lower();
        takeInterrupts();
        DisableVector(c.vector);
        std::vector<Value> expected(c.vector == 36 ? 1 : 2, c.vector); // a PIO line changes twice
        EXPECT_EQ(g_ran, expected) << c.what;
        EXPECT_EQ(aic().depth(), 0u) << c.what << ": every interrupt ended at the AIC";
    }
    EXPECT_EQ(platform::spuriousInterrupts(), 0u);
}

// A level source that stays asserted is served again after its end; one
// that its handler clears is served once.
TEST_F(InterruptPath, LevelSourceIsServedUntilItsHandlerClearsIt)
{
    static int calls;
    calls = 0;
    static sim::InterruptLines* lines;
    lines = &board.board().interruptLines();
    SetExceptionHandler(
        25,
        [](void*, void*) -> Value {
            if (++calls == 3)
                lines->set(20, false);
            return 0;
        },
        nullptr, "level");
    EnableVector(25);
    lines->set(20, true);
    takeInterrupts();
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(aic().depth(), 0u);
}

// Two lines of one PIO changing at once: the read of PIO_ISR that finds
// the higher line also clears the lower line's status. The controller keeps
// the lower line and the framework asks again before ending the interrupt,
// so both are served, the higher first.
TEST_F(InterruptPath, TwoLinesOfOnePioChangingAtOnceAreBothServed)
{
    install(101 + 4);
    install(101 + 9);
    pio('D').driveExternal(4, false);
    pio('D').driveExternal(9, false);
    takeInterrupts();
    EXPECT_EQ(g_ran, (std::vector<Value>{110, 105}));
    EXPECT_EQ(pio('D').read(pio::PIO_ISR), 0u);
    EXPECT_FALSE(board.board().interruptLines().level(at91::pid::kPiocde));

    // A change on another line while one is being served is not lost to
    // the acknowledge's read either.
    g_ran.clear();
    static sim::Pio* piod;
    piod = &pio('D');
    SetExceptionHandler(
        105,
        [](void*, void*) -> Value {
            g_ran.push_back(105);
            piod->driveExternal(9, true);
            return 0;
        },
        nullptr, "line 4");
    pio('D').driveExternal(4, true);
    takeInterrupts();
    EXPECT_EQ(g_ran, (std::vector<Value>{105, 110}));
}

TEST_F(InterruptPath, PiocAndPioeStatusIsClearedWithAPiodLine)
{
    install(101 + 6);
    // Nothing in the system arms PIOC or PIOE lines; armed here directly.
    pio('C').write(pio::PIO_IER, 1u << 2);
    pio('E').write(pio::PIO_IER, 1u << 3);
    pio('C').driveExternal(2, false);
    pio('E').driveExternal(3, false);
    pio('D').driveExternal(6, false);
    takeInterrupts();
    EXPECT_EQ(g_ran, (std::vector<Value>{107})) << "the PIOC and PIOE changes raise no vector";
    EXPECT_EQ(pio('C').read(pio::PIO_ISR), 0u);
    EXPECT_EQ(pio('E').read(pio::PIO_ISR), 0u);
    EXPECT_FALSE(board.board().interruptLines().level(at91::pid::kPiocde));
}

TEST_F(InterruptPath, SharedSourceWithoutAPendingPiodLineEndsAtTheAicOnly)
{
    install(101 + 6); // an enabled PIOD line that does not change
    pio('E').write(pio::PIO_IER, 1u << 3);
    RegisterRecorder recorder(board.board().bus());
    pio('E').driveExternal(3, false);
    takeInterrupts();
    EXPECT_TRUE(g_ran.empty());
    EXPECT_EQ(platform::spuriousInterrupts(), 1u);
    EXPECT_FALSE(board.board().interruptLines().level(at91::pid::kPiocde))
        << "the PIOE status is read away, so the shared source drops";
    EXPECT_EQ(aic().depth(), 0u);
    // IVR, then the PIOD controller's IMR/ISR and the PIOC/PIOE status,
    // then the AIC's end (EOICR read and written); no level change.
    const auto& a = recorder.accesses();
    ASSERT_EQ(a.size(), 7u) << testing_support::describe(a);
    EXPECT_EQ(a[0], rd(kAic + aic::AIC_IVR, 4));
    EXPECT_EQ(a[1].address, at91::kPiodBase + pio::PIO_IMR);
    EXPECT_EQ(a[2].address, at91::kPiodBase + pio::PIO_ISR);
    EXPECT_EQ(a[3].address, at91::kPiocBase + pio::PIO_ISR);
    EXPECT_EQ(a[4], rd(at91::kPioeBase + pio::PIO_ISR, 1u << 3));
    EXPECT_EQ(a[5].address, kAic + aic::AIC_EOICR);
    EXPECT_TRUE(a[6].write && a[6].address == kAic + aic::AIC_EOICR);
}

TEST_F(InterruptPath, SpuriousInterruptIsEndedAtTheAic)
{
    // nIRQ seen by the processor, but the source gone by the IVR read.
    platform::setProcessorIrqLine([] { return true; });
    RegisterRecorder recorder(board.board().bus());
    takeInterrupts();
    EXPECT_EQ(recorder.accesses(),
              (std::vector<testing_support::RegisterAccess>{rd(kAic + aic::AIC_IVR, 0xFFFFFFFFu),
                                                            wr(kAic + aic::AIC_EOICR, 0)}));
    EXPECT_EQ(platform::spuriousInterrupts(), 1u);
    EXPECT_EQ(aic().depth(), 0u);
    EXPECT_EQ(aicGetPendingVector(&aicInterruptController), 0xFFFFFFFFu);
    EXPECT_EQ(aic().depth(), 0u);
    platform::setProcessorIrqLine([this] { return aic().irq(); });
}

TEST_F(InterruptPath, SenseAnswersPerController)
{
    EXPECT_EQ(SetExceptionSense(105, 1), OperationNotImplemented);
    EXPECT_EQ(SetExceptionSense(37, 0), OperationNotImplemented);
    EXPECT_EQ(SetExceptionSense(132, 1), OperationNotImplemented);
    EXPECT_EQ(SetExceptionSense(4, 1), NotRegistered);
    EXPECT_EQ(SetExceptionSense(133, 1), NotRegistered);

    EXPECT_EQ(SetExceptionSense(17, 1), 0u);
    EXPECT_EQ(aic().read(aic::smr(12)), 0x20u) << "edge-triggered";
    EXPECT_EQ(SetExceptionSense(17, 2), 1u);
    EXPECT_EQ(aic().read(aic::smr(12)), 0x20u) << "a bad value writes nothing";
    EXPECT_EQ(aicSetPolarity(&aicInterruptController, 12, 1), 0u);
    EXPECT_EQ(aic().read(aic::smr(12)), 0x60u);
    EXPECT_EQ(aicSetPolarity(&aicInterruptController, 12, 7), 1u);
    EXPECT_EQ(aicSetPolarity(&aicInterruptController, 12, 0), 0u);
    EXPECT_EQ(SetExceptionSense(17, 0), 0u);
    EXPECT_EQ(aic().read(aic::smr(12)), 0u);
}

TEST_F(InterruptPath, PrioritiesOpenVectorsAndTheFirstFiveAreRefused)
{
    for (Value v = 0; v < 5; ++v)
        EXPECT_EQ(SetExceptionPriority(v, 256), ArgumentError) << v;
    EXPECT_EQ(SetExceptionPriority(133, 256), NotRegistered);
    EXPECT_EQ(BSP_NumVects(), 133u);
    EXPECT_EQ(platform::vectorLevel(5), 16u);
    EXPECT_EQ(platform::vectorLevel(6), 17u) << "priority 257, one above the others";
    EXPECT_EQ(platform::vectorLevel(132), 16u);

    // A vector whose level is 0 stays closed even when enabled.
    ASSERT_EQ(SetExceptionSense(25, 1), 0u);
    install(25);
    ASSERT_EQ(SetExceptionPriority(25, 256), 0u);
    InterruptControllerRecord& c = aicInterruptController;
    c.VectorTable[20].Level = 0;
    UpdateInterruptMasks(&c, 20);
    c.ApplyLevel(&c, c.CurrentLevel);
    board.board().interruptLines().set(20, true);
    board.board().interruptLines().set(20, false);
    takeInterrupts();
    EXPECT_TRUE(g_ran.empty());
    EXPECT_EQ(aic().read(aic::AIC_IMR) & (1u << 20), 0u);
    EXPECT_EQ(SetExceptionPriority(25, 1), 0u) << "any priority gives a level of at least 1";
    EXPECT_EQ(g_ran, (std::vector<Value>{25})) << "the latched edge is taken once the vector opens";
}

// Enabling a vector while the current level masks it changes the enabled
// set only; the vector opens when the level drops below its own.
TEST_F(InterruptPath, VectorEnabledUnderAHigherLevelOpensWhenTheLevelDrops)
{
    static uint32_t imrInHandler;
    static sim::Aic* model;
    model = &aic();
    SetExceptionHandler(
        6,
        [](void*, void*) -> Value {
            g_ran.push_back(6);
            install(25); // level 16, below the running level 17
            imrInHandler = model->read(aic::AIC_IMR);
            return 0;
        },
        nullptr, "system");
    ASSERT_EQ(SetExceptionSense(25, 1), 0u);
    ASSERT_EQ(SetExceptionSense(6, 1), 0u);
    board.board().interruptLines().set(20, true); // vector 25's source, pending
    board.board().interruptLines().set(20, false);
    board.board().interruptLines().set(1, true); // vector 6
    board.board().interruptLines().set(1, false);
    takeInterrupts();
    EXPECT_EQ(imrInHandler & (1u << 20), 0u) << "enabled but masked by the level in the handler";
    EXPECT_NE(aicInterruptController.EnabledSet & (1u << 20), 0u);
    EXPECT_EQ(g_ran, (std::vector<Value>{6, 25})) << "25 opened as the level dropped";
}

// No two methods of one controller at once: a source that becomes pending
// while a task-level framework call runs a method is taken after it.
TEST_F(InterruptPath, TaskLevelMethodsAreNotInterruptedByDispatch)
{
    static int depth, deepest;
    static InterruptControllerRecord saved;
    depth = deepest = 0;
    saved = aicInterruptController;
    struct Guard {
        Guard()
        {
            if (++depth > deepest)
                deepest = depth;
        }
        ~Guard() { --depth; }
    };
    InterruptControllerRecord& c = aicInterruptController;
    c.ApplyLevel = [](InterruptControllerRecord* r, Value l) { Guard g; return saved.ApplyLevel(r, l); };
    c.GetPendingVector = [](InterruptControllerRecord* r) { Guard g; return saved.GetPendingVector(r); };
    c.EndOfInterrupt = [](InterruptControllerRecord* r) { Guard g; return saved.EndOfInterrupt(r); };
    c.EnableVector = [](InterruptControllerRecord* r, Value v) { Guard g; return saved.EnableVector(r, v); };
    c.DisableVector = [](InterruptControllerRecord* r, Value v) { Guard g; return saved.DisableVector(r, v); };
    c.UpdateMasks = [](InterruptControllerRecord* r, Value v) { Guard g; return saved.UpdateMasks(r, v); };

    install(25);
    board.board().interruptLines().set(20, true); // pending, not yet taken
    EnableVector(30);                             // method 7 writes IDCR, IECR
    SetExceptionPriority(31, 256);
    DisableVector(30);
    EXPECT_EQ(deepest, 1);
    EXPECT_FALSE(g_ran.empty()) << "the interrupt was taken when the call returned";
    board.board().interruptLines().set(20, false);
    takeInterrupts();
    aicInterruptController.ApplyLevel = saved.ApplyLevel;
    aicInterruptController.GetPendingVector = saved.GetPendingVector;
    aicInterruptController.EndOfInterrupt = saved.EndOfInterrupt;
    aicInterruptController.EnableVector = saved.EnableVector;
    aicInterruptController.DisableVector = saved.DisableVector;
    aicInterruptController.UpdateMasks = saved.UpdateMasks;
}

TEST_F(InterruptPath, ChainedHandlersShareAVector)
{
    static int first, second;
    first = second = 0;
    static ChainedExceptionHandlerStruct a, b;
    a = {[](ChainedExceptionHandlerStruct*) -> Value { ++first; return 1; }, 24, nullptr, nullptr};
    b = {[](ChainedExceptionHandlerStruct*) -> Value { ++second; return 0; }, 24, nullptr, nullptr};
    EXPECT_EQ(SetChainedExceptionHandler(&a, "first"), 0u);
    EXPECT_EQ(SetChainedExceptionHandler(&b, "second"), 0u);
    EXPECT_EQ(SetChainedExceptionHandler(&b, "again"), ArgumentError);
    ChainedExceptionHandlerStruct low{a.Handler, 3, nullptr, nullptr};
    EXPECT_EQ(SetChainedExceptionHandler(&low, "low"), ArgumentError);
    ChainedExceptionHandlerStruct none{a.Handler, 140, nullptr, nullptr};
    EXPECT_EQ(SetChainedExceptionHandler(&none, "none"), NotRegistered);
    EnableVector(24);
    board.board().interruptLines().set(19, true);
    board.board().interruptLines().set(19, false);
    // Level sense: the source was gone before the processor looked.
    takeInterrupts();
    EXPECT_EQ(first + second, 0);
    board.board().interruptLines().set(19, true);
    static sim::InterruptLines* lines;
    lines = &board.board().interruptLines();
    b.Handler = [](ChainedExceptionHandlerStruct*) -> Value {
        ++second;
        lines->set(19, false);
        return 0;
    };
    takeInterrupts();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(platform::interruptStatistics(24).handled, 1u);
}

TEST(InterruptRegistration, RecordsAreCheckedAndCascadesNeedTheirParent)
{
    harness::SimulatedBoard board;
    platform::resetKernel(); // the kernel before bring-up
    InterruptControllerRecord bad{};
    EXPECT_EQ(RegisterInterruptController(&bad, 0), ArgumentError);
    EXPECT_EQ(RegisterInterruptController(nullptr, 0), ArgumentError);
    static InterruptControllerRecord pio;
    EXPECT_EQ(pioInterruptControllerInit(&pio, 37, 7), NotRegistered) << "no controller serves vector 7 yet";
    EXPECT_EQ(AT91SAM926X_InterruptControllerInit(), 0u);
    EXPECT_EQ(RegisterInterruptController(&aicInterruptController, 0), ArgumentError) << "registered once";
    static InterruptControllerRecord other;
    EXPECT_EQ(pioInterruptControllerInit(&other, 69, 10), ArgumentError) << "vectors 69-100 are taken";
    EXPECT_EQ(pioInterruptControllerInit(&other, 120, 10), ArgumentError) << "runs past vector 132";
}

TEST(InterruptRegistration, StartUpStopsAtTheFirstRefusal)
{
    harness::SimulatedBoard board;
    platform::resetKernel();
    // Another root already registered: the AIC's registration is refused,
    // its answer returned, and no PIO line controller registered.
    static InterruptControllerRecord squatter;
    squatter = {};
    squatter.ApplyLevel = pioApplyLevelMask;
    squatter.UpdateMasks = pioUpdateMasks;
    squatter.GetPendingVector = pioGetPendingLine;
    squatter.EndOfInterrupt = pioAcknowledge;
    squatter.ClearLevelMask = pioClearLevelMask;
    squatter.SetLevelMask = pioSetLevelMask;
    squatter.DisableVector = pioDisableLine;
    squatter.EnableVector = pioEnableLine;
    squatter.HighestLevel = 31;
    squatter.FirstVector = 69;
    squatter.NumberOfVectors = 32;
    squatter.VectorTable = squatter.VectorEntries;
    ASSERT_EQ(RegisterInterruptController(&squatter, 0), 0u);
    EXPECT_EQ(AT91SAM926X_InterruptControllerInit(), ArgumentError);
    EXPECT_EQ(SetExceptionPriority(37, 256), NotRegistered);
    EXPECT_EQ(SetExceptionPriority(101, 256), NotRegistered);
    EXPECT_EQ(SetExceptionPriority(5, 256), NotRegistered);
}

// The start-up sequence on the bus: AIC_SPU, then seven writes per source,
// then registration (each cascade enables its parent vector at level 0).
TEST(InterruptStartUp, RegisterSequenceOnTheBus)
{
    harness::SimulatedBoard board;
    platform::resetKernel();
    RegisterRecorder recorder(board.board().bus());
    ASSERT_EQ(AT91SAM926X_InterruptControllerInit(), 0u);
    std::vector<testing_support::RegisterAccess> expected{wr(kAic + aic::AIC_SPU, 0xFFFFFFFFu)};
    for (uint32_t n = 0; n < 32; ++n) {
        uint32_t bit = 1u << n;
        for (auto a : {wr(kAic + aic::AIC_IDCR, bit), wr(kAic + aic::AIC_ICCR, bit), wr(kAic + aic::AIC_IDCR, bit),
                       wr(kAic + aic::svr(n), n), wr(kAic + aic::smr(n), 0), wr(kAic + aic::AIC_ICCR, bit),
                       wr(kAic + aic::AIC_EOICR, 0)})
            expected.push_back(a);
    }
    // Parents 7, 8, 9 enabled in turn; every level mask still 0, so the
    // apply-level writes open nothing.
    for (int i = 0; i < 3; ++i) {
        expected.push_back(wr(kAic + aic::AIC_IDCR, 0xFFFFFFFFu));
        expected.push_back(wr(kAic + aic::AIC_IECR, 0));
    }
    EXPECT_EQ(recorder.accesses(), expected) << testing_support::describe(recorder.accesses());
    EXPECT_EQ(aicInterruptController.EnabledSet, 0x1Cu);
    EXPECT_EQ(pioaInterruptController.FirstVector, 37u);
    EXPECT_EQ(piobInterruptController.FirstVector, 69u);
    EXPECT_EQ(piodInterruptController.FirstVector, 101u);
    EXPECT_EQ(aicInterruptController.SetSense, aicSetSense);
    EXPECT_EQ(piodInterruptController.SetSense, nullptr);
}

// After the boot's priorities every vector has level 16 (vector 6: 17):
// its bit is set in the masks of levels 0-15 and clear from 16 on.
TEST(InterruptStartUp, LevelMasksFollowTheLevels)
{
    harness::SimulatedBoard board;
    board.boot();
    for (InterruptControllerRecord* c :
         {&aicInterruptController, &pioaInterruptController, &piobInterruptController, &piodInterruptController}) {
        for (Value level = 0; level < 32; ++level) {
            uint32_t expected = level < 16 ? 0xFFFFFFFFu : 0;
            if (c == &aicInterruptController && level == 16)
                expected = 1u << 1; // vector 6
            EXPECT_EQ(c->LevelMasks[level], expected) << c->FirstVector << " level " << level;
        }
        EXPECT_EQ(c->CurrentLevel, 0u);
    }
    // The hardware mask is the enabled set at level 0: the cascade parents,
    // vector 6, both DMX ports and CAN.
    EXPECT_EQ(board.board().aic().read(aic::AIC_IMR),
              (1u << 1) | 0x1Cu | (1u << at91::pid::kUs1) | (1u << at91::pid::kUs2) | (1u << at91::pid::kCan));
}

} // namespace
