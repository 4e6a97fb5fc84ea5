// The layout check's choice of items: off-screen items are left out unless the screen must show them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GameLayoutCheck.h"

namespace
{
gamelayout::Rect At(float left, float bottom, float right, float top)
{
    gamelayout::Rect rect;
    rect.left = left, rect.bottom = bottom, rect.right = right, rect.top = top;
    return rect;
}

TEST(GameLayoutCheck, AnItemThatMustBeShownFailsOffTheScreen)
{
    // A 100 x 200 screen: a button pushed wholly past its right edge, one half out, a text parked below it.
    const std::vector<gamelayout::NamedRect> items = {{"Shown", At(10, 10, 40, 40)},
                                                      {"PushedOut", At(120, 10, 160, 40)},
                                                      {"HalfOut", At(80, 50, 130, 70)},
                                                      {"Parked", At(10, -90, 40, -60)}};
    struct Case
    {
        const char* what;
        std::vector<std::string> mustShow;
        std::vector<size_t> checked;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"nothing required: only what reaches the screen", {}, {0, 2}, {}},
        {"the pushed-out button required", {"PushedOut"}, {0, 1, 2}, {}},
        {"a required item that is not there", {"Shown", "Missing"}, {0, 2}, {"Missing"}},
        {"a parked text not required stays out", {"Shown"}, {0, 2}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::string> absent;
        const std::vector<size_t> checked = gamelayout::ItemsToCheck(items, 100, 200, c.mustShow, absent);
        EXPECT_EQ(c.checked, checked);
        EXPECT_EQ(c.absent, absent);
    }
    EXPECT_TRUE(gamelayout::Inside(items[0].second, 100, 200));
    EXPECT_FALSE(gamelayout::Inside(items[1].second, 100, 200)) << "the check fails the required pushed-out button";
}
}
