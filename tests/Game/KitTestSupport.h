#pragma once

// What the kit tests share: the test classes beside the kits in the test assembly, and frames at 1/60 s.
#include "KorvaEngine/ObjectModelTestSupport.h"

namespace KitTests
{
// Test classes of the service-client tests, registered with the kits.
void RegisterServiceTestClasses(BrannocImage* image);

// Tests of the kits: the kits' classes and the test classes in the test assembly.
class KitTest : public ObjectScriptTest
{
protected:
    static void SetUpTestSuite();
    // One frame 1/60 s after the last one (the program keeps one clock), then the native-message pass.
    static void Step();
    static void Steps(int count)
    {
        for (int i = 0; i < count; ++i)
            Step();
    }
};
}
