#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Classes/UI/KorvaView.h"
#include "Classes/UI/KorvaViewControllerBase.h"
#include "Classes/UI/OrientationSupport.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/QuartzCore/CALayer.h"
#include "ShellTestSupport.h"

namespace
{
// Notifications of the given names, with whether view animations were on when each was posted.
class NotificationLog
{
public:
    explicit NotificationLog(const std::vector<std::string>& names)
    {
        for (const std::string& name : names)
            m_Tokens.push_back(NSNotificationCenter::defaultCenter()->addObserver(
                name, nullptr, [this](const NSNotification& n) {
                    entries.push_back(n.name);
                    objects.push_back(n.object);
                    animations.push_back(UIView::areAnimationsEnabled());
                }));
    }
    ~NotificationLog()
    {
        for (uint64_t token : m_Tokens)
            NSNotificationCenter::defaultCenter()->removeObserver(token);
    }
    std::vector<std::string> entries;
    std::vector<NSObject*> objects;
    std::vector<bool> animations;

private:
    std::vector<uint64_t> m_Tokens;
};

const std::vector<std::string> kRotationNotifications = { "kKorvaInterfaceWillChangeOrientation",
                                                          "kKorvaInterfaceDidChangeOrientation" };
const std::vector<std::string> kAppearNotifications = { "kKorvaViewWillAppear", "kKorvaViewDidAppear",
                                                        "kKorvaViewWillDisappear", "kKorvaViewDidDisappear" };

class ControllerTest : public ShellTest
{
protected:
    void TearDown() override
    {
        NSDictionary* info = NSBundle::mainBundle()->infoDictionary();
        info->setObject("UIStatusBarHidden", nullptr);
        info->setObject("UIStatusBarStyle", nullptr);
        ShellTest::TearDown();
    }

    KorvaAppController* StartWith(int autorotate, int requested, const char* system = "8.2")
    {
        KorvaAppController* app = StartHost(system);
        enginedouble::Config().autorotate = autorotate;
        enginedouble::Config().requestedOrientation = requested;
        UIApplicationHost::Launch();
        Turn();
        EXPECT_TRUE(_korvaAppReady);
        return app;
    }
};
}

TEST_F(ControllerTest, DefaultControllerMaskFollowsTheEnabledOrientations)
{
    StartHost();
    enginedouble::Config().autorotate = 1;
    KorvaDefaultViewController controller;
    const struct
    {
        int enabled; // engine orientation bits
        unsigned mask;
    } rows[] = { { 1, 2 }, { 2, 4 }, { 4, 8 }, { 8, 16 }, { 15, 30 }, { 0, 0 } };
    ErrorLog errors;
    for (const auto& row : rows)
    {
        enginedouble::Config().enabledOrientations = row.enabled;
        EXPECT_EQ(controller.supportedInterfaceOrientations(), row.mask) << row.enabled;
    }
    EXPECT_TRUE(ErrorLog::Messages().empty());

    enginedouble::Config().autorotate = 0;
    enginedouble::Config().enabledOrientations = 15;
    EXPECT_EQ(controller.supportedInterfaceOrientations(), 30u);
    EXPECT_TRUE(errors.Contains("KorvaDefaultViewController should be used only if korva is set to autorotate"));
}

TEST_F(ControllerTest, FixedControllersSupportOneOrientationAndSetItWhenTheyAppear)
{
    KorvaAppController* app = StartWith(0, 1);
    const struct
    {
        int orientation;
        unsigned mask;
    } rows[] = { { 1, 2 }, { 2, 4 }, { 3, 8 }, { 4, 16 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.orientation);
        std::shared_ptr<UIViewController> controller = app->createKorvaViewControllerForOrientation(row.orientation);
        ASSERT_NE(controller, nullptr);
        EXPECT_EQ(controller->supportedInterfaceOrientations(), row.mask);
        controller->viewWillAppear(false);
        EXPECT_EQ(app->interfaceOrientation(), row.orientation);
        EXPECT_EQ(app->korvaView()->contentOrientation(), row.orientation);
    }
    EXPECT_NE(dynamic_cast<KorvaLandscapeRightOnlyViewController*>(app->createKorvaViewControllerForOrientation(3).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<KorvaLandscapeLeftOnlyViewController*>(app->createKorvaViewControllerForOrientation(4).get()),
              nullptr);
}

TEST_F(ControllerTest, BadOrientationsFailTheirAssertions)
{
    KorvaAppController* app = StartWith(0, 1);
    {
        ErrorLog errors;
        EXPECT_EQ(app->createKorvaViewControllerForOrientation(0), nullptr);
        EXPECT_EQ(app->createKorvaViewControllerForOrientation(5), nullptr);
        EXPECT_TRUE(errors.Contains("bad UIInterfaceOrientation provided"));
    }
    {
        ErrorLog errors;
        app->createRootViewControllerForOrientation(0);
        EXPECT_TRUE(errors.Contains("Bad UIInterfaceOrientation provided"));
        EXPECT_EQ(app->createRootViewControllerForOrientation(7), nullptr);
    }
    // Slots are made once and kept.
    EXPECT_EQ(app->createRootViewControllerForOrientation(3), app->createRootViewControllerForOrientation(3));
}

TEST_F(ControllerTest, EngineRequestsSwitchTheRootController)
{
    KorvaAppController* app = StartWith(0, 1);
    EXPECT_EQ(app->rootViewController(), app->viewControllerForOrientation(1));
    EXPECT_EQ(app->interfaceOrientation(), 1);

    // A fixed orientation: landscape (engine 3 is platform 3).
    enginedouble::Config().requestedOrientation = 3;
    const size_t finishes = std::count(enginedouble::SurfaceCalls().begin(), enginedouble::SurfaceCalls().end(),
                                       std::string("KorvaFinishRendering"));
    app->repaint();
    UIViewController* root = app->rootViewController();
    EXPECT_EQ(root, app->viewControllerForOrientation(3));
    EXPECT_NE(dynamic_cast<KorvaLandscapeRightOnlyViewController*>(root), nullptr);
    EXPECT_EQ(app->window()->rootViewController().get(), root);
    EXPECT_EQ(root->view().get(), app->korvaView());
    EXPECT_EQ(app->viewControllerForOrientation(1)->view(), nullptr) << "the old controller lost its view";
    EXPECT_EQ(app->interfaceOrientation(), 3);
    EXPECT_EQ(app->korvaView()->contentOrientation(), 3);
    EXPECT_EQ(UIApplication::statusBarOrientation(), 3);
    EXPECT_EQ(CATransaction::depth(), 0);
    EXPECT_EQ(std::count(enginedouble::SurfaceCalls().begin(), enginedouble::SurfaceCalls().end(),
                         std::string("KorvaFinishRendering")),
              static_cast<long>(finishes + 1));

    // The same request again changes nothing.
    app->checkOrientationRequest();
    EXPECT_EQ(app->rootViewController(), root);

    // Back to auto-rotation: the next check installs slot 0 and asks the platform to rotate.
    enginedouble::Config().autorotate = 1;
    const unsigned attempts = UIViewController::attemptRotationCount();
    app->checkOrientationRequest();
    EXPECT_EQ(app->rootViewController(), app->viewControllerForOrientation(0));
    EXPECT_NE(dynamic_cast<KorvaDefaultViewController*>(app->rootViewController()), nullptr);
    EXPECT_EQ(UIViewController::attemptRotationCount(), attempts + 1);
    app->checkOrientationRequest();
    EXPECT_EQ(UIViewController::attemptRotationCount(), attempts + 1) << "slot 0 is root already";
}

TEST_F(ControllerTest, ForcedOrientationEqualToTheCurrentStillLeavesTheAutoRotatingController)
{
    KorvaAppController* app = StartWith(1, 1);
    ASSERT_EQ(app->rootViewController(), app->viewControllerForOrientation(0));
    ASSERT_EQ(app->interfaceOrientation(), 1);

    NotificationLog log(kAppearNotifications);
    enginedouble::Config().autorotate = 0;
    app->checkOrientationRequest();
    EXPECT_EQ(app->rootViewController(), app->viewControllerForOrientation(1));
    EXPECT_EQ(log.entries, (std::vector<std::string>{ "kKorvaViewWillDisappear", "kKorvaViewWillAppear",
                                                       "kKorvaViewDidDisappear", "kKorvaViewDidAppear" }));
    EXPECT_EQ(log.objects[0], app->viewControllerForOrientation(0));
    EXPECT_EQ(log.objects[1], app->viewControllerForOrientation(1));
}

TEST_F(ControllerTest, WillAndDidRotatePostNotificationsAndTurnAnimations)
{
    for (int animated : { 0, 1 })
    {
        SCOPED_TRACE(animated);
        ResetShellState();
        KorvaAppController* app = StartWith(1, 1, "7.1");
        enginedouble::Config().animatedAutorotation = animated;
        UIViewController* root = app->rootViewController();
        ASSERT_EQ(root, app->viewControllerForOrientation(0));

        NotificationLog log(kRotationNotifications);
        root->DeliverRotation(3);
        EXPECT_EQ(log.entries, kRotationNotifications);
        EXPECT_EQ(log.objects, (std::vector<NSObject*>{ root, root }));
        EXPECT_EQ(log.animations[0], animated != 0) << "animations follow the engine's setting while turning";
        EXPECT_TRUE(UIView::areAnimationsEnabled());
        EXPECT_EQ(app->interfaceOrientation(), 3);
        EXPECT_EQ(app->korvaView()->contentOrientation(), 3);

        root->DeliverRotation(4);
        EXPECT_EQ(app->korvaView()->contentOrientation(), 4);
    }
}

TEST_F(ControllerTest, ViewWillTransitionOnlyToSupportedOrientationsAndWithoutNotifications)
{
    KorvaAppController* app = StartWith(1, 1);
    enginedouble::Config().enabledOrientations = 1 | 4; // portrait and engine landscape left (platform 3)
    UIViewController* root = app->rootViewController();
    NotificationLog log(kRotationNotifications);

    root->DeliverRotation(4);
    EXPECT_EQ(app->interfaceOrientation(), 1);
    EXPECT_EQ(app->korvaView()->contentOrientation(), 1);
    EXPECT_EQ(root->interfaceOrientation(), 1);

    root->DeliverRotation(3);
    EXPECT_EQ(app->interfaceOrientation(), 3);
    EXPECT_EQ(app->korvaView()->contentOrientation(), 3);
    EXPECT_TRUE(UIView::areAnimationsEnabled());
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(ControllerTest, StatusBarKeysOfTheInformationDictionary)
{
    StartHost();
    NSDictionary* info = NSBundle::mainBundle()->infoDictionary();
    {
        KorvaPortraitOnlyViewController controller;
        EXPECT_TRUE(controller.prefersStatusBarHidden());
        EXPECT_EQ(controller.preferredStatusBarStyle(), 0);
        EXPECT_TRUE(controller.shouldAutorotate());
    }
    const struct
    {
        const char* style;
        int expected;
    } rows[] = { { "UIStatusBarStyleBlackOpaque", 1 },
                 { "UIStatusBarStyleBlackTranslucent", 1 },
                 { "UIStatusBarStyleDefault", 0 } };
    for (const auto& row : rows)
    {
        info->setObject("UIStatusBarStyle", std::make_shared<NSString>(row.style));
        info->setObject("UIStatusBarHidden", NSNumber::numberWithBool(false));
        KorvaDefaultViewController controller;
        EXPECT_EQ(controller.preferredStatusBarStyle(), row.expected) << row.style;
        EXPECT_FALSE(controller.prefersStatusBarHidden());
        // Read once and kept.
        info->setObject("UIStatusBarStyle", nullptr);
        EXPECT_EQ(controller.preferredStatusBarStyle(), row.expected);
    }
}

TEST_F(ControllerTest, CreateUIAssertsWhatIsMissing)
{
    StartHost();
    enginedouble::Config().requestedOrientation = 0; // no controller can be made for it
    KorvaAppController bare;
    ErrorLog errors;
    bare.createUI();
    for (const char* text : { "_korvaView should be inited at this point", "_window should be inited at this point",
                              "_rootView  should be inited at this point",
                              "_rootController should be inited at this point" })
        EXPECT_TRUE(errors.Contains(text)) << text;
}
