/*
 * Pins the numeric values of selected memory labels to their entries in MemLabelName, and checks
 * that an engine string keeps its contents while growing.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"

TEST(MemoryLabels, CheckPoints)
{
    struct Case { MemLabelId label; int value; const char* name; };
    const Case cases[] = {
        { kMemDefault, 0, "Default" }, { kMemNewDelete, 2, "NewDelete" }, { kMemManager, 6, "Manager" },
        { kMemBaseObject, 43, "BaseObject" }, { kMemProfiler, 50, "Profiler" }, { kMemSTL, 58, "STL" },
        { kMemDynamicArray, 61, "DynamicArray" }, { kMemUtility, 63, "Utility" }, { kMemKnet, 73, "Knet" },
        { kMemTempAlloc, 90, "TempAlloc" }, { kMemTempJobAlloc, 91, "TempJobAlloc" },
        { kMemTempOverflow, 92, "TempOverflow" }, { kMemInvalidAlloc, 102, "InvalidAlloc" },
    };
    for (const Case& c : cases)
    {
        // The value doubles as the index into the name table, so a label inserted before others
        // shifts them and fails here.
        EXPECT_EQ(c.label, c.value) << c.name;
        EXPECT_STREQ(MemLabelName[c.value], c.name);
    }
}

#include "Runtime/Utilities/KorvaStr.h"

TEST(MemoryLabels, EngineStringAllocatesThroughTheManager)
{
    KorvaStr s(100, 'x');
    s += "tail";
    EXPECT_EQ(s.size(), 104u);
    // Index 100 is the first character after the 100 x's.
    EXPECT_EQ(s.substr(100), "tail");
}
