// A stored canvas group alpha that is not a number: the group's clamp makes it 0.
#include <gtest/gtest.h>

#include <limits>

#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/UI/CanvasGroup.h"

TEST(CanvasGroupClampFaults, StoredNaNAlphaBecomesZero)
{
    InitializeGameObjectTestClasses();
    Korva::GameObject* object = NewGameObjectWithTransform("Group");
    UI::CanvasGroup* group = AddTestComponent<UI::CanvasGroup>(*object);
    object->Activate();
    struct Case
    {
        float given, kept;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN compares false with everything, so a clamp built only from a below-0 and an above-1 test
    // would let it through. Infinity is above 1 and takes the upper bound, -2 takes the lower one,
    // and 0.5 is in range and stays.
    for (const Case& c : {Case{nan, 0.0f}, Case{-2.0f, 0.0f}, Case{0.5f, 0.5f}, Case{inf, 1.0f}})
    {
        group->SetAlpha(c.given);
        group->CheckConsistency();
        EXPECT_EQ(c.kept, group->GetAlpha()) << c.given;
    }
    DestroyHierarchy(object);
}
