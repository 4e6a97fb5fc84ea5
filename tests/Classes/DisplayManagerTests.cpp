/*
 * Checks how DisplayManager follows screens as they come and go, through its own methods and the
 * KorvaDisplayManager_ functions the engine calls. Connecting a screen only registers it; its
 * window, view and surface appear when its resolution is first asked for, and a new resolution
 * waits for the next present. The tests take a mark in the engine double's call log, act, and
 * compare what was logged after it. Screens and the manager are shared by the whole process, so
 * the fixture disconnects leftover external screens before the base class cleans up.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Platform/Foundation/NSNotificationCenter.h"
#include "SurfaceTestSupport.h"

namespace
{
class DisplayManagerTest : public SurfaceTest
{
protected:
    // External screens go first, while the manager and engine state that the base class tears down
    // still exist to handle their removal.
    void TearDown() override
    {
        for (UIScreen* screen : UIScreen::screens())
            if (screen != UIScreen::mainScreen())
                UIScreen::DisconnectExternalScreen(screen);
        SurfaceTest::TearDown();
    }
};
}

TEST_F(DisplayManagerTest, ExternalScreenIsRegisteredAndReportedButRenderedOnlyWhenAsked)
{
    KorvaAppController* controller = StartEngine();
    DisplayManager* manager = DisplayManager::Instance();
    ASSERT_EQ(manager->displayCount(), 1u);
    // StartEngine has already logged calls, so the comparison below covers only what is logged
    // after this index.
    const size_t mark = enginedouble::Calls().size();

    UIScreen* external = UIScreen::ConnectExternalScreen(CGSizeMake(40, 30), 1);
    ASSERT_EQ(manager->displayCount(), 2u);
    EXPECT_EQ(enginedouble::CallsSince(mark), std::vector<std::string>{ "KorvaUpdateDisplayList" });
    DisplayConnection* connection = manager->display(external);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(manager->mainDisplay(), controller->mainDisplay());
    EXPECT_EQ(connection->view(), nullptr);
    EXPECT_EQ(connection->surface(), nullptr);
    EXPECT_EQ(external->overscanCompensation(), UIScreenOverscanCompensationNone);
    // A width of -1 means that no resolution has been requested, so the surface takes the size of
    // the screen.
    EXPECT_EQ(connection->requestedRenderingSize().width, -1);

    int width = 0, height = 0;
    // This query has a side effect: it builds the window, view and surface that were still null
    // above. At scale 1 the 40 x 30 points are also 40 x 30 pixels.
    KorvaDisplayManager_DisplaySystemResolution(external, &width, &height);
    EXPECT_EQ(width, 40);
    EXPECT_EQ(height, 30);
    ASSERT_NE(connection->view(), nullptr);
    EXPECT_EQ(connection->window()->screen(), external);
    EXPECT_FALSE(connection->window()->isHidden());
    ASSERT_NE(connection->surfaceGLES(), nullptr);
    // Without a common sharegroup the new context could not use the textures and buffers the
    // engine made in its data context.
    EXPECT_EQ(connection->surfaceGLES()->context->sharegroup(), gDataContextEAGL->sharegroup());
    EXPECT_EQ(EAGLContext::currentContext(), KorvaGetMainScreenContextGLES()) << "main context current again";

    KorvaRenderBuffer color = nullptr, depth = nullptr;
    KorvaDisplayManager_DisplayRenderingBuffers(external, &color, &depth);
    EXPECT_EQ(color, connection->surface()->engineColorBuffer);
    EXPECT_EQ(depth, connection->surface()->engineDepthBuffer);

    // A requested resolution applies after the display's next present.
    KorvaDisplayManager_SetRenderingResolution(external, 20, 15);
    // The request only marks the surface. The engine keeps its 40 pixel wide buffers until present
    // rebuilds them at 20 x 15 and clears the mark.
    EXPECT_EQ(connection->surface()->targetWidth, 40u);
    EXPECT_TRUE(connection->needRecreateSurface());
    manager->present();
    EXPECT_EQ(connection->surface()->targetWidth, 20u);
    EXPECT_EQ(connection->surface()->targetHeight, 15u);
    EXPECT_FALSE(connection->needRecreateSurface());
    EXPECT_EQ(connection->requestedRenderingSize().width, 20);

    // For the main screen the request goes to the engine.
    const size_t beforeMain = enginedouble::Calls().size();
    KorvaDisplayManager_SetRenderingResolution(UIScreen::mainScreen(), 100, 200);
    EXPECT_EQ(enginedouble::CallsSince(beforeMain),
              std::vector<std::string>{ "KorvaRequestRenderingResolution(100x200)" });
}

TEST_F(DisplayManagerTest, DisconnectStopsTheEnginesUseOfTheBuffersBeforeRemoval)
{
    StartEngine();
    DisplayManager* manager = DisplayManager::Instance();
    UIScreen* external = UIScreen::ConnectExternalScreen(CGSizeMake(20, 10), 2);
    int width = 0, height = 0;
    // Asking for the size creates the surface. Without this call the screen would have no buffers
    // and the disconnect nothing to destroy. The width is 40 because 20 points are counted at
    // scale 2.
    KorvaDisplayManager_DisplaySystemResolution(external, &width, &height);
    ASSERT_EQ(width, 40);

    const size_t mark = enginedouble::Calls().size();
    const size_t surfaceMark = enginedouble::SurfaceCalls().size();
    UIScreen::DisconnectExternalScreen(external);
    const std::vector<std::string> surfaceCalls(enginedouble::SurfaceCalls().begin() + static_cast<long>(surfaceMark),
                                                enginedouble::SurfaceCalls().end());
    ASSERT_FALSE(surfaceCalls.empty());
    // The engine must let go of the buffers before they are destroyed, otherwise it could still
    // draw into freed ones. The two destroy calls below are for the colour and the depth handle.
    EXPECT_EQ(surfaceCalls.front(), "KorvaDisableRenderBuffers");
    EXPECT_EQ(std::count(surfaceCalls.begin(), surfaceCalls.end(), "KorvaDestroyExternalSurface"), 2);
    EXPECT_EQ(enginedouble::CallsSince(mark), std::vector<std::string>{ "KorvaUpdateDisplayList" });
    EXPECT_EQ(manager->displayCount(), 1u);
    EXPECT_FALSE(KorvaDisplayManager_DisplayAvailable(external));
}

TEST_F(DisplayManagerTest, UnknownScreensAndMisuseDoNothing)
{
    StartEngine();
    DisplayManager* manager = DisplayManager::Instance();
    UIScreen* gone = UIScreen::ConnectExternalScreen(CGSizeMake(20, 10), 1);
    UIScreen::DisconnectExternalScreen(gone);
    // An unlikely start value shows whether an unknown screen leaves the caller's variables alone;
    // a 0 could also have been written.
    int width = -7, height = -7;
    KorvaRenderBuffer color = nullptr;
    KorvaDisplayManager_DisplaySystemResolution(gone, &width, &height);
    KorvaDisplayManager_DisplayRenderingBuffers(gone, &color, nullptr);
    KorvaDisplayManager_SetRenderingResolution(gone, 5, 5);
    EXPECT_EQ(width, -7);
    EXPECT_EQ(color, nullptr);
    EXPECT_EQ(KorvaDisplayManager_DisplayCount(), 1);

    ErrorLog errors;
    NSString notAScreen("screen");
    EXPECT_EQ(manager->objectForKeyedSubscript(&notAScreen), nullptr);
    EXPECT_TRUE(errors.Contains("DisplayManager allows only UIScreen as subscript"));
    EXPECT_EQ(manager->objectForKeyedSubscript(UIScreen::mainScreen()), manager->mainDisplay());

    // The main display gets its window and view from outside, so asking it to make its own is
    // refused with an error.
    manager->mainDisplay()->createView(true);
    EXPECT_TRUE(errors.Contains("DisplayConnection for mainScreen should be created with createWithWindow:andView:"));

    // A second Initialize reports the error and keeps the existing manager, so pointers to it stay
    // valid.
    DisplayManager::Initialize();
    EXPECT_TRUE(errors.Contains("[DisplayManager Initialize] called after creating handler"));
    EXPECT_EQ(DisplayManager::Instance(), manager);
}

TEST_F(DisplayManagerTest, ScreensAreRegisteredInListOrderWithTheMainConnectionKept)
{
    UIScreen* first = UIScreen::ConnectExternalScreen(CGSizeMake(20, 10), 1);
    UIScreen* second = UIScreen::ConnectExternalScreen(CGSizeMake(30, 10), 1);
    // Destroying the manager after the screens are connected makes the new one build its
    // connections from the screen list instead of from connect notifications.
    DisplayManager::Destroy();
    DisplayManager* manager = DisplayManager::Instance();
    ASSERT_EQ(manager->displayCount(), 3u);
    EXPECT_EQ(manager->mainDisplay()->screen(), UIScreen::mainScreen());
    EXPECT_EQ(manager->display(first)->screenSize().width, 20);
    EXPECT_EQ(manager->display(second)->screenSize().width, 30);
    // Without a surface nothing is enumerated.
    size_t enumerated = 0;
    // The engine was not started, so none of the three displays has a surface and the block is not
    // called.
    manager->enumerateDisplaysWithBlock([&](DisplayConnection*) { ++enumerated; });
    EXPECT_EQ(enumerated, 0u);
}
