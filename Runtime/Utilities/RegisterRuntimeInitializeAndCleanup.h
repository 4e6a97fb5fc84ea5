#pragma once

// Ordered initialise/clean-up pairs run when the runtime starts and stops. Used as a static object, one per
// source file that needs it; the table is static storage, so registration needs no heap and works from any
// static constructor.
class RegisterRuntimeInitializeAndCleanup
{
public:
    typedef void (*CallbackFunction)();

    enum { kMaxEntries = 100 };

    // A registration beyond kMaxEntries stops the program.
    RegisterRuntimeInitializeAndCleanup(CallbackFunction initialize, CallbackFunction cleanup, int order = 0);

    // Sorts the table by ascending order and runs every initialiser not run before.
    static void ExecuteInitializations();
    // Runs every clean-up function, last entry first.
    static void ExecuteCleanup();
    // After the runtime's clean-up: the next runtime start runs every initialiser again.
    static void MarkAllForInitialization();
};
