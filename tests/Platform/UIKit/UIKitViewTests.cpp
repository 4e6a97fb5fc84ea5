/*
 * Checks affine transforms, window layout, rotation callbacks and root controller changes of the
 * UIKit layer. Controllers derived from Recording append a line to one shared log from their
 * appearance and rotation callbacks, so a test compares the whole log with a list and thereby
 * checks order as well as content. The fixture clears the log before a test and sets the system
 * version back to 8.2 afterwards, because the version belongs to the shared current device and
 * DeliverRotation is expected to notify differently on 7.1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIView.h"

namespace
{
std::vector<std::string>& Log()
{
    static std::vector<std::string> log;
    return log;
}

// Read the counter before the action under test and compare the difference, since earlier passes
// may have raised it already.
class CountingView : public UIView
{
public:
    using UIView::UIView;
    void layoutSubviews() override { ++layouts; }
    int layouts = 0;
};

class Recording : public UIViewController
{
public:
    // The mask has one bit per orientation, 1 << orientation: 30 is 2 + 4 + 8 + 16 and allows 1 to
    // 4, while 2 | 8 allows only 1 and 3.
    explicit Recording(const char* name, unsigned mask = 30) : m_Name(name), m_Mask(mask) {}
    unsigned supportedInterfaceOrientations() const override { return m_Mask; }
    // Logging the orientation at this moment shows whether it was settled before the view appears.
    void viewWillAppear(bool) override { Log().push_back(m_Name + " willAppear " + std::to_string(interfaceOrientation())); }
    void viewDidAppear(bool) override { Log().push_back(m_Name + " didAppear"); }
    void viewWillDisappear(bool) override { Log().push_back(m_Name + " willDisappear"); }
    void viewDidDisappear(bool) override { Log().push_back(m_Name + " didDisappear"); }
    void willRotateToInterfaceOrientation(int to, double) override
    {
        Log().push_back(m_Name + " own willRotate " + std::to_string(to));
    }
    void didRotateFromInterfaceOrientation(int from) override
    {
        Log().push_back(m_Name + " own didRotate " + std::to_string(from) + " now " +
                        std::to_string(interfaceOrientation()));
    }

private:
    std::string m_Name;
    unsigned m_Mask;
};

// Derived adds nothing of its own, so a method it picks up must come from Base; its log lines also
// begin with "base".
class Base : public Recording
{
public:
    Base() : Recording("base") {}
};
class Derived : public Base
{
};

class Transitioning : public Recording
{
public:
    Transitioning() : Recording("transitioning", 2 | 8) {}
    void viewWillTransitionToSize(const CGSize& size, UIViewControllerTransitionCoordinator* coordinator) override
    {
        target = coordinator->targetTransform();
        newSize = size;
        // The blocks log for themselves, so the position of "animation" and "completion" around
        // "transition" shows when the coordinator runs them.
        coordinator->animateAlongsideTransition([] { Log().push_back("animation"); },
                                                [] { Log().push_back("completion"); });
        Log().push_back("transition");
    }
    CGAffineTransform target;
    CGSize newSize;
};

void SetWillRotate(UIViewController* self, int to, double)
{
    Log().push_back("set willRotate " + std::to_string(to));
}

class LayerViewTest : public testing::Test
{
protected:
    void SetUp() override { Log().clear(); }
    void TearDown() override { UIDevice::currentDevice()->setSystemVersion("8.2"); }
};
}

TEST_F(LayerViewTest, AffineTransformsConcatenateAndInvert)
{
    const CGAffineTransform quarter = CGAffineTransformMakeRotation(M_PI_2);
    const CGAffineTransform half = CGAffineTransformConcat(quarter, quarter);
    // Two quarter turns make a half turn with cosine -1 and sine 0; the tolerance absorbs the
    // rounding of M_PI_2.
    EXPECT_NEAR(half.a, -1, 1e-12);
    EXPECT_NEAR(half.b, 0, 1e-12);
    CGAffineTransform moved = quarter;
    // The translation makes the inverse undo an offset as well as the turn.
    moved.tx = 3;
    moved.ty = -2;
    const CGAffineTransform back = CGAffineTransformConcat(moved, CGAffineTransformInvert(moved));
    EXPECT_NEAR(back.a, 1, 1e-12);
    EXPECT_NEAR(back.c, 0, 1e-12);
    EXPECT_NEAR(back.tx, 0, 1e-12);
    EXPECT_NEAR(back.ty, 0, 1e-12);
    CGAffineTransform flat;
    flat.a = flat.d = 0;
    // A transform without an inverse is expected back unchanged.
    EXPECT_TRUE(CGAffineTransformEqualToTransform(CGAffineTransformInvert(flat), flat));
}

TEST_F(LayerViewTest, WindowResizeMovesFlexibleSubviewsAndLaysThemOut)
{
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
    auto flexible = std::make_shared<CountingView>(CGRectMake(0, 0, 320, 480));
    flexible->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    auto fixed = std::make_shared<CountingView>(CGRectMake(10, 10, 100, 100));
    window->addSubview(flexible);
    window->addSubview(fixed);
    window->layoutIfNeeded();
    const int layouts = flexible->layouts;

    // No layoutIfNeeded follows, so Resize itself must have run exactly one layout pass on the
    // flexible view by the time it returns.
    window->Resize(CGSizeMake(480, 320));
    EXPECT_EQ(flexible->bounds().size.width, 480);
    EXPECT_EQ(flexible->bounds().size.height, 320);
    EXPECT_EQ(flexible->layouts, layouts + 1);
    EXPECT_EQ(fixed->bounds().size.width, 100);
    EXPECT_EQ(fixed->frame().origin.x, 10);
}

TEST_F(LayerViewTest, RotationMethodsSetOnAClassReachItsSubclasses)
{
    // The table belongs to the class and outlives this test, so the entry is set back to null at
    // the end. While set, it takes the place of the virtual willRotate for Base and Derived, but
    // not for a plain Recording.
    UIViewController::RotationMethodsOfClass<Base>().willRotate = SetWillRotate;
    Derived derived;
    Recording other("other");
    derived.sendWillRotate(3, 0);
    other.sendWillRotate(3, 0);
    derived.sendDidRotate(1);
    // The last line says "now 1" because sending the notification alone does not change the
    // orientation.
    EXPECT_EQ(Log(), (std::vector<std::string>{ "set willRotate 3", "other own willRotate 3", "base own didRotate 1 now 1" }));
    UIViewController::RotationMethodsOfClass<Base>().willRotate = nullptr;
}

TEST_F(LayerViewTest, DeliveredRotationsOnOlderSystemsWillAndDidRotate)
{
    UIDevice::currentDevice()->setSystemVersion("7.1");
    Recording controller("c", 2 | 8);
    controller.DeliverRotation(4); // not supported
    controller.DeliverRotation(3);
    EXPECT_EQ(Log(), (std::vector<std::string>{ "c own willRotate 3", "c own didRotate 1 now 3" }));
    EXPECT_EQ(controller.interfaceOrientation(), 3);
}

TEST_F(LayerViewTest, DeliveredRotationsOnSystem8TransitionWithTheTargetTransform)
{
    Transitioning controller;
    // The new size is derived from this view: 320 by 480 turned by a quarter is 480 wide.
    controller.setView(std::make_shared<UIView>(CGRectMake(0, 0, 320, 480)));
    controller.DeliverRotation(3);
    EXPECT_NEAR(controller.target.b, 1, 1e-12) << "a quarter turn from portrait";
    EXPECT_EQ(controller.newSize.width, 480);
    // The animation block runs while viewWillTransitionToSize is still executing, the completion
    // only after it has returned.
    EXPECT_EQ(Log(), (std::vector<std::string>{ "animation", "transition", "completion" }));
    EXPECT_EQ(controller.interfaceOrientation(), 3);

    // An unsupported orientation is offered too, but the interface stays.
    controller.DeliverRotation(4);
    EXPECT_EQ(controller.interfaceOrientation(), 3);
}

TEST_F(LayerViewTest, NewRootControllerAppearsAndTakesASupportedOrientation)
{
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
    auto first = std::make_shared<Recording>("first");
    first->setView(std::make_shared<UIView>(CGRectMake(0, 0, 320, 480)));
    window->setRootViewController(first);
    ASSERT_EQ(window->subviews().size(), 1u);
    // Mask 16 allows only orientation 4, so "willAppear 4" below proves the window turned before
    // the controller was told it appears.
    auto second = std::make_shared<Recording>("second", 16);
    second->setView(std::make_shared<UIView>(CGRectMake(0, 0, 320, 480)));
    // Drops the lines of the first controller's own appearance, leaving just the swap to compare.
    Log().clear();
    window->setRootViewController(second);
    EXPECT_EQ(Log(), (std::vector<std::string>{ "first willDisappear", "second willAppear 4", "first didDisappear",
                                                "second didAppear" }));
    ASSERT_EQ(window->subviews().size(), 1u);
    EXPECT_EQ(window->subviews()[0], second->view());
}
