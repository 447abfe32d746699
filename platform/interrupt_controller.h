// The kernel's interrupt-controller framework, as this project's stand-in
// for the RTOS's: controller records with their methods, registration of a
// root controller and of controllers cascaded below a vector, the level
// masks, vector priorities and sense, and dispatch.
//
// Vectors: 0-4 belong to no controller (the processor's own exceptions);
// every other vector belongs to the registered controller whose range holds
// it, and a controller's methods receive local vectors (the vector minus the
// controller's first vector, 0-31).
//
// Levels and priorities. Each vector has a level 0-31, 0 until its priority
// is set. The framework keeps each controller's 32 level masks through
// methods 4 and 5: a vector of level P has its bit set in the masks of levels
// 0 to P-1 and clear in those of P to 31, so it is open in hardware only
// while the controller's current level is below its own. A level of 0 is
// therefore closed: a vector opens once its priority is set. Priorities map
// to levels as level = priority - 240, limited to 1..31: the board's
// ordinary 256 is level 16 and its system-controller vector's 257 level 17,
// with room on both sides; every priority gives a level of at least 1.
//
// Dispatch. When the processor takes its interrupt, the framework asks the
// root controller for the pending vector (method 2); for a vector with a
// controller cascaded below it, it asks that controller (method 2) for its
// line. The served vector's level becomes the current level (method 0) of
// the controllers on the path while its handler runs; then method 3 ends the
// vector innermost first and the levels return (method 0). After a cascaded
// line the framework asks the cascaded controller again before it ends the
// interrupt at the root, so every line that controller reports is served
// within one root interrupt; when the cascaded controller answers -1 the
// interrupt is ended at the root only.
//
// No two methods of one controller ever run at once: the framework's own
// calls from task level run with the processor's interrupt masked, and the
// interrupt is taken when they return.
#pragma once

#include "platform/integrity.h"

// Answers of the framework (the RTOS's error numbers).
enum : Error {
    ArgumentError = 133,
    OperationNotImplemented = 146,
    NotRegistered = 182,
};

constexpr Value kInterruptLevels = 32;
constexpr Value kControllerVectors = 32;
// The framework's answer of method 2 for "nothing pending" (-1).
constexpr Value kNoPendingVector = 0xFFFFFFFFu;

struct InterruptControllerStruct;
typedef InterruptControllerStruct InterruptControllerRecord;

typedef Value (*InterruptApplyLevelFn)(InterruptControllerRecord* controller, Value level);
typedef Value (*InterruptVectorFn)(InterruptControllerRecord* controller, Value localVector);
typedef Value (*InterruptPendingFn)(InterruptControllerRecord* controller);
typedef Value (*InterruptEndFn)(InterruptControllerRecord* controller);
typedef void (*InterruptLevelMaskFn)(InterruptControllerRecord* controller, Value localVector, Value level);
typedef Value (*InterruptVectorValueFn)(InterruptControllerRecord* controller, Value localVector, Value value);

// The framework's entry for one vector of a controller.
struct InterruptVectorEntry {
    Value Level;                          // 0-31; 0 until a priority is set
    InterruptControllerRecord* Cascade;   // the controller below this vector, or 0
};

// One controller. The unit that drives the hardware fills the fields up to
// CurrentLevel; VectorTable points at the entries held in the same record.
struct InterruptControllerStruct {
    InterruptApplyLevelFn ApplyLevel;         // method 0
    InterruptVectorFn UpdateMasks;            // method 1
    InterruptPendingFn GetPendingVector;      // method 2
    InterruptEndFn EndOfInterrupt;            // method 3
    InterruptLevelMaskFn ClearLevelMask;      // method 4
    InterruptLevelMaskFn SetLevelMask;        // method 5
    InterruptVectorFn DisableVector;          // method 6
    InterruptVectorFn EnableVector;           // method 7
    InterruptVectorValueFn SetSense;          // method 8 (may be empty)
    InterruptVectorValueFn SetPolarity;       // method 9 (may be empty)
    Value HighestLevel;
    Value FirstVector;
    Value NumberOfVectors;
    InterruptVectorEntry* VectorTable;
    Value FrameworkWord;
    Value EnabledSet;                         // bit i: local vector i enabled
    Value LevelMasks[kInterruptLevels];       // bit i of word L: local vector i open at level L
    Value CurrentLevel;
    InterruptVectorEntry VectorEntries[kControllerVectors];
};

// Registers a controller: parent vector 0 makes it the root; any other value
// cascades it below that vector, which the framework then enables. Answers
// 0, ArgumentError for an incomplete record or a vector range that is taken
// or outside the framework's vectors, NotRegistered for a parent vector of
// no controller.
Error RegisterInterruptController(InterruptControllerRecord* controller, Value parentVector);

// Rewrites the local vector's bit in every level mask from its level,
// through methods 4 and 5.
void UpdateInterruptMasks(InterruptControllerRecord* controller, Value localVector);

// Sets the vector's priority (its level, as above) and lets its controller
// update the masks (method 1). ArgumentError for vectors 0-4; NotRegistered
// for a vector of no controller.
Error SetExceptionPriority(Value vector, Value priority);

// Level (0) or edge (1) sense of the vector, through method 8: its answer;
// OperationNotImplemented when the controller has no method 8; NotRegistered
// for a vector of no controller.
Error SetExceptionSense(Value vector, Value value);

// Handlers that share one vector: the framework calls them in installation
// order in the vector's handler slot (replacing a handler installed there by
// SetExceptionHandler); each answers 1 when its source did not raise the
// interrupt, and the interrupt is handled when one answers 0.
struct ChainedExceptionHandlerStruct;
typedef Value (*ChainedExceptionHandlerFn)(ChainedExceptionHandlerStruct* record);
struct ChainedExceptionHandlerStruct {
    ChainedExceptionHandlerFn Handler;
    Value Vector;
    ChainedExceptionHandlerStruct* Next;   // the framework's link
    const char* Name;                      // set by the framework
};
// Installs the record on its vector; ArgumentError for vectors 0-4, an empty
// handler or a record already installed; NotRegistered for a vector of no
// controller.
Error SetChainedExceptionHandler(ChainedExceptionHandlerStruct* record, const char* name);

// Brings every registered controller's hardware to its records (method 0 at
// the current level) and lets dispatch begin. Called once after the
// controllers are registered, before any priority is set.
void PrepareInterruptControllers(void);

// The number of vectors the framework serves (0 to BSP_NumVects() - 1).
Value BSP_NumVects(void);
