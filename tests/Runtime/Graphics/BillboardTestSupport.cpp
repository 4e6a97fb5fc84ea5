/*
 * Builds the class data for both test billboard classes and hands it to the engine's registration,
 * with a static flag turning repeated calls into no-ops.
 */
#include "BillboardTestSupport.h"

#include "Runtime/BaseClasses/ClassRegistration.h"

IMPLEMENT_CLASS_FULL(BillboardAsset_ForTests, BillboardAsset_ForTests, false, nullptr, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(BillboardRenderer_ForTests, BillboardRenderer_ForTests, false, nullptr, nullptr, nullptr)

void RegisterBillboardTestClasses()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    RegisterClass_BillboardAsset_ForTests();
    RegisterClass_BillboardRenderer_ForTests();
}
