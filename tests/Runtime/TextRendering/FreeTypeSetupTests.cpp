/*
 * Checks that FreeType runs on the engine's allocator: the memory hooks by themselves, a library
 * started and stopped over them, failures part way through, and the start and stop that belong to
 * the Font class. Counting hooks pass requests on to the engine's hooks and log them in gHooks,
 * which CountingMemory clears for each use. The last test stops the FreeType instance that the
 * whole process uses, so it has to start it again before it ends.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FontTestSupport.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/TextRendering/DynamicFontFreeType.h"

#include FT_MODULE_H

using TextRenderingPrivate::Font;
using TextRenderingPrivate::gFreeTypeMemory;

namespace
{
// Hooks over the engine's that record request sizes and fail from a chosen call on (-1: never).
struct HookLog
{
    // Every request is listed here, refused ones included, while allocations counts only those
    // passed on to the engine.
    std::vector<long> requests;
    int allocations = 0;
    int frees = 0;
    int failFrom = -1;
};
HookLog gHooks;

// The request is logged before the test, so failFrom is the number of requests that still succeed:
// with 1, the first passes (1 > 1 is false) and the second gets null.
void* CountingAlloc(FT_Memory memory, long size)
{
    gHooks.requests.push_back(size);
    if (gHooks.failFrom >= 0 && (int)gHooks.requests.size() > gHooks.failFrom)
        return nullptr;
    ++gHooks.allocations;
    return TextRenderingPrivate::FTAlloc(memory, size);
}

// Freeing null is not counted, as no allocation stands against it.
void CountingFree(FT_Memory memory, void* block)
{
    if (block != nullptr)
        ++gHooks.frees;
    TextRenderingPrivate::FTFree(memory, block);
}

// Clears the shared log, so only one record should be in use at a time. Reallocation goes straight
// to the engine uncounted: it exchanges one live block for another and leaves the balance of
// allocations and frees as it was.
FT_MemoryRec_ CountingMemory(int failFrom)
{
    gHooks = HookLog();
    gHooks.failFrom = failFrom;
    return FT_MemoryRec_{nullptr, &CountingAlloc, &CountingFree, &TextRenderingPrivate::FTRealloc};
}

// Bytes now allocated under the font label, for comparing before and after.
size_t FontLabelBytes()
{
    return GetMemoryManager().GetAllocator(kMemFont)->GetAllocatedMemorySize();
}

class FreeTypeSetup : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeFontTestClasses(); }
};

TEST_F(FreeTypeSetup, HooksHandOutAlignedEngineMemory)
{
    void* block = TextRenderingPrivate::FTAlloc(nullptr, 40);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % 16);
    std::memset(block, 0x5A, 40);
    // Growing may move the block, so from here only the new pointer is used and freed. Byte 39,
    // the last of the old block, shows that the contents came along.
    void* grown = TextRenderingPrivate::FTRealloc(nullptr, 40, 4000, block);
    ASSERT_NE(nullptr, grown);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(grown) % 16);
    EXPECT_EQ(0x5A, static_cast<unsigned char*>(grown)[39]);
    EXPECT_TRUE(GetMemoryManager().GetAllocator(kMemFont)->Contains(grown));
    TextRenderingPrivate::FTFree(nullptr, grown);
}

// The library's memory record is copied through the hooks at its full size; a library made and destroyed frees
// everything it took.
TEST_F(FreeTypeSetup, LibraryLivesOnTheHooks)
{
    FT_MemoryRec_ memory = CountingMemory(-1);
    FT_Library library = nullptr;
    ASSERT_EQ(0, Korva_FT_Init_FreeType(&library, &memory));
    ASSERT_NE(nullptr, library);
    ASSERT_FALSE(gHooks.requests.empty());
    // The record is the first thing requested, ahead of the library itself.
    EXPECT_EQ((long)sizeof(FT_MemoryRec_), gHooks.requests[0]);
    EXPECT_NE(nullptr, FT_Get_Module(library, "truetype"));
    FT_Int major = 0, minor = 0, patch = 0;
    FT_Library_Version(library, &major, &minor, &patch);
    EXPECT_EQ(2, major);
    EXPECT_EQ(0, Korva_FT_Done_FreeType(library));
    // More than the record alone was taken, so the balance below covers the library and its
    // modules too.
    EXPECT_GT(gHooks.allocations, 1);
    EXPECT_EQ(gHooks.allocations, gHooks.frees);
}

TEST_F(FreeTypeSetup, FailuresAreReportedAndFreeWhatWasTaken)
{
    struct Case
    {
        const char* what;
        int failFrom;
        bool recordMessage;
    };
    const Case cases[] = {
        {"the memory record", 0, true},
        {"the library after its record", 1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FT_MemoryRec_ memory = CountingMemory(c.failFrom);
        // Starts as a pointer that is not null, so the null expected after the failure must have
        // been set by the call.
        FT_Library library = reinterpret_cast<FT_Library>(&memory);
        LogRecorder log;
        const FT_Error error = Korva_FT_Init_FreeType(&library, &memory);
        EXPECT_NE(0, error);
        if (c.recordMessage)
            EXPECT_EQ(7, error);
        // In the second case the record was already allocated, so one allocation must be matched
        // by one free; in the first both counts are 0.
        EXPECT_EQ(nullptr, library);
        EXPECT_EQ(c.recordMessage, log.Contains("FT_Init_FreeType: cannot allocate memory manager", kError));
        EXPECT_EQ(gHooks.allocations, gHooks.frees);
    }
}

// Class initialisation starts FreeType over the engine allocator and clean-up stops it: the "Font" label's memory is
// back where it was.
TEST_F(FreeTypeSetup, ClassInitializationStartsAndStopsFreeType)
{
    // Undo what start-up did.
    Font::CleanupClass();
    // Both must be gone before the memory is measured, or the baseline would include them.
    ASSERT_EQ(nullptr, TextRenderingPrivate::GetFreeTypeLibrary());
    ASSERT_EQ(nullptr, TextRenderingPrivate::GetFontsManager());
    const size_t before = FontLabelBytes();

    Font::InitializeClass();
    EXPECT_NE(nullptr, TextRenderingPrivate::GetFreeTypeLibrary());
    EXPECT_NE(nullptr, TextRenderingPrivate::GetFontsManager());
    EXPECT_GT(FontLabelBytes(), before);
    Font::CleanupClass();
    EXPECT_EQ(nullptr, TextRenderingPrivate::GetFreeTypeLibrary());
    EXPECT_EQ(nullptr, TextRenderingPrivate::GetFontsManager());
    EXPECT_EQ(before, FontLabelBytes());

    // The engine's allocation of the record fails.
    const FT_Alloc_Func engineAlloc = gFreeTypeMemory.alloc;
    // Initialisation takes its hooks from this shared record, so replacing the function makes the
    // very first request fail.
    gFreeTypeMemory.alloc = [](FT_Memory, long) -> void* { return nullptr; };
    std::vector<std::string> errors;
    {
        LogRecorder log;
        Font::InitializeClass();
        for (const LogRecorder::Entry& entry : log.Entries())
            if (entry.mode == kError)
                errors.push_back(entry.text);
    }
    // Put back before the assertions, since a failed ASSERT leaves the test at once and later
    // tests would keep the failing hook.
    gFreeTypeMemory.alloc = engineAlloc;
    // The failure is reported twice, first where the record is allocated and then by the class
    // initialisation.
    ASSERT_EQ(2u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find("FT_Init_FreeType: cannot allocate memory manager"));
    EXPECT_NE(std::string::npos, errors[1].find("Could not initialize FreeType"));
    EXPECT_EQ(nullptr, TextRenderingPrivate::GetFreeTypeLibrary());
    // Clean-up must also cope with a start that produced no library, and release whatever else was
    // set up.
    Font::CleanupClass();
    EXPECT_EQ(before, FontLabelBytes());

    // Leave the class as start-up left it.
    Font::InitializeClass();
    EXPECT_NE(nullptr, TextRenderingPrivate::GetFreeTypeLibrary());
}
}
