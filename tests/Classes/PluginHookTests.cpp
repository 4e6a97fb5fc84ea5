// Plug-in hooks: life-cycle and view-controller listeners on the default notification centre, the render
// delegate and its array form, and what a plug-in hears through a whole headless run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Classes/PluginBase/KorvaViewControllerListener.h"
#include "Classes/PluginBase/LifeCycleListener.h"
#include "Classes/PluginBase/RenderPluginDelegate.h"
#include "ShellTestSupport.h"
#include "Platform/UIKit/UIApplication.h"

namespace
{
// Lets test listeners and render delegates hear notifications and compares what they heard, in
// order, with an expected list. The overrides append lines to gHeard, which the fixture empties
// before each test, so one vector comparison covers both which callbacks ran and their order. The
// earlier tests post notifications by hand; the last one attaches a plug-in to an app controller
// and runs a headless host from launch to quit. A listener states which methods it answers, and
// registration is expected to go by that answer and not by what the class overrides.
std::vector<std::string> gHeard;

class WillAppearListener : public KorvaViewControllerListener
{
public:
    // Claims a single method, so registration should leave one observer token and the other five
    // names should reach nobody.
    bool answersViewController(ViewControllerMethod method) const override
    {
        return method == kViewControllerViewWillAppear;
    }
    void viewWillAppear(const NSNotification& n) override { gHeard.push_back("viewWillAppear"); }
    // Overridden although it isn't claimed: if registration ignored the answer above, this line
    // would turn up in gHeard and fail the comparison.
    void viewDidAppear(const NSNotification& n) override { gHeard.push_back("viewDidAppear (not answered)"); }
};

// Answers the methods it is given; each call is recorded with its name.
class RecordingDelegate : public RenderPluginDelegate
{
public:
    // An empty list is allowed and makes a delegate that answers nothing for that group, as "b"
    // does in the array test.
    RecordingDelegate(std::string name, std::vector<RenderPluginMethod> render, std::vector<LifeCycleMethod> life)
        : m_Name(std::move(name)), m_Render(std::move(render)), m_Life(std::move(life))
    {
    }
    // The answer comes from the constructor's list. The class overrides more than a given instance
    // claims, so a call for an unclaimed method would leave a visible line.
    bool respondsTo(RenderPluginMethod method) const override
    {
        return std::find(m_Render.begin(), m_Render.end(), method) != m_Render.end();
    }
    bool answersLifeCycle(LifeCycleMethod method) const override
    {
        return std::find(m_Life.begin(), m_Life.end(), method) != m_Life.end();
    }
    // Doesn't pass the call on to the base version, unlike RunPlugin below, so here a call leaves
    // a line and nothing else.
    void mainDisplayInited(KorvaDisplaySurfaceBase*) override { gHeard.push_back(m_Name + " mainDisplayInited"); }
    void onBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams*) override { gHeard.push_back(m_Name + " before"); }
    void onAfterMainDisplaySurfaceRecreate() override { gHeard.push_back(m_Name + " after"); }
    void onFrameResolved() override { gHeard.push_back(m_Name + " frameResolved"); }
    void didFinishLaunching(const NSNotification&) override { gHeard.push_back(m_Name + " didFinishLaunching"); }
    void didBecomeActive(const NSNotification&) override { gHeard.push_back(m_Name + " didBecomeActive"); }
    void willResignActive(const NSNotification&) override { gHeard.push_back(m_Name + " willResignActive"); }
    void willTerminate(const NSNotification&) override { gHeard.push_back(m_Name + " willTerminate"); }

private:
    std::string m_Name;
    std::vector<RenderPluginMethod> m_Render;
    std::vector<LifeCycleMethod> m_Life;
};

// Posts without a sender or user info. The tests compare gHeard straight afterwards without
// turning a run loop, so delivery has to happen within this call.
void Post(const char* name)
{
    NSNotificationCenter::defaultCenter()->postNotificationName(name, nullptr, nullptr);
}

class PluginHooks : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // gHeard is a global that outlives a test; without this a test would start with the lines
        // of the one before.
        gHeard.clear();
    }

    // RunPlugin counts into this through a pointer, because gHeard merges repeats and can't give
    // the number of frames.
    int m_FramesResolved = 0;
};
}

TEST_F(PluginHooks, AListenerIsRegisteredOnlyForWhatItAnswersAndUnregisteredFromAllSix)
{
    WillAppearListener listener;
    KorvaRegisterViewControllerListener(&listener);
    EXPECT_EQ(1u, listener.viewControllerObserverTokens.size());
    for (const char* name : kKorvaViewControllerNotificationNames)
        Post(name);
    // Six posts and one line: the five unanswered names found no observer.
    EXPECT_EQ(std::vector<std::string>{"viewWillAppear"}, gHeard);

    KorvaUnregisterViewControllerListener(&listener);
    // The second call finds no tokens left and must leave the listener just as empty.
    KorvaUnregisterViewControllerListener(&listener);
    EXPECT_TRUE(listener.viewControllerObserverTokens.empty());
    Post("kKorvaViewWillAppear");
    // Still the one line from the loop; the post after unregistering added none.
    EXPECT_EQ(1u, gHeard.size());
}

TEST_F(PluginHooks, NotificationNamesInTheirTestingOrder)
{
    // Copying the whole array into a vector lets one comparison cover the count, the spelling and
    // the order.
    const std::vector<std::string> names(std::begin(kKorvaViewControllerNotificationNames),
                                         std::end(kKorvaViewControllerNotificationNames));
    EXPECT_EQ((std::vector<std::string>{"kKorvaViewDidDisappear", "kKorvaViewWillDisappear", "kKorvaViewDidAppear",
                                        "kKorvaViewWillAppear", "kKorvaInterfaceWillChangeOrientation",
                                        "kKorvaInterfaceDidChangeOrientation"}),
              names);
}

TEST_F(PluginHooks, ADestroyedListenerIsNeverCalled)
{
    {
        // Both listeners die at the closing brace while still registered, one on the stack and one
        // through its unique_ptr. Nothing unregisters them by hand, so their destruction has to;
        // an observer left behind would make the posts below call into dead objects.
        RecordingDelegate listener("gone", {}, {kLifeCycleDidBecomeActive});
        KorvaRegisterLifeCycleListener(&listener);
        auto viewListener = std::make_unique<WillAppearListener>();
        KorvaRegisterViewControllerListener(viewListener.get());
    }
    Post(UIApplicationDidBecomeActiveNotification);
    Post("kKorvaViewWillAppear");
    EXPECT_TRUE(gHeard.empty());
}

TEST_F(PluginHooks, ArrayDelegateForwardsInArrayOrderToThoseThatAnswer)
{
    auto a = std::make_shared<RecordingDelegate>(
        "a", std::vector<RenderPluginMethod>{kRenderPluginOnFrameResolved, kRenderPluginOnAfterMainDisplaySurfaceRecreate},
        std::vector<LifeCycleMethod>{kLifeCycleDidFinishLaunching, kLifeCycleDidBecomeActive});
    // Answers nothing and sits in the middle of the array, so forwarding has to pass over a silent
    // member and go on to the next.
    auto b = std::make_shared<RecordingDelegate>("b", std::vector<RenderPluginMethod>{},
                                                 std::vector<LifeCycleMethod>{});
    auto c = std::make_shared<RecordingDelegate>(
        "c", std::vector<RenderPluginMethod>{kRenderPluginMainDisplayInited, kRenderPluginOnFrameResolved,
                                             kRenderPluginOnBeforeMainDisplaySurfaceRecreate},
        std::vector<LifeCycleMethod>{kLifeCycleWillTerminate, kLifeCycleDidBecomeActive});
    RenderPluginArrayDelegate array;
    // The reverse of the order of creation, so "c" before "a" in the expected list can only come
    // from the array.
    array.setDelegateArray({c, b, a});

    // This call also registers the array for the life cycle, as the next test shows by its tokens,
    // so it has to come before the posts below.
    array.mainDisplayInited(nullptr);
    array.onBeforeMainDisplaySurfaceRecreate(nullptr);
    array.onAfterMainDisplaySurfaceRecreate();
    array.onFrameResolved();
    // "a" claims this method and still isn't heard: the array listens to the other life-cycle
    // methods but not to did-finish-launching.
    Post(UIApplicationDidFinishLaunchingNotification);
    Post(UIApplicationDidBecomeActiveNotification);
    // No member answers the resign, so this post leaves no line.
    Post(UIApplicationWillResignActiveNotification);
    Post(UIApplicationWillTerminateNotification);
    EXPECT_EQ((std::vector<std::string>{"c mainDisplayInited", "c before", "a after", "c frameResolved",
                                        "a frameResolved", "c didBecomeActive", "a didBecomeActive",
                                        "c willTerminate"}),
              gHeard);
}

TEST_F(PluginHooks, AnArrayDelegateWithAnEmptyArrayStillListensOnceTheDisplayIsSetUp)
{
    RenderPluginArrayDelegate array;
    EXPECT_TRUE(array.lifeCycleObserverTokens.empty());
    array.mainDisplayInited(nullptr);
    EXPECT_EQ(5u, array.lifeCycleObserverTokens.size()) << "every life-cycle method but did-finish-launching";
    array.mainDisplayInited(nullptr);
    EXPECT_EQ(5u, array.lifeCycleObserverTokens.size()) << "registered once";
    // With no delegates to forward to, the post only has to return.
    Post(UIApplicationDidBecomeActiveNotification);
}

namespace
{
// A plug-in registered before launch: hears the life cycle, the view controller and the main display.
class RunPlugin : public RenderPluginDelegate, public KorvaViewControllerListener
{
public:
    bool respondsTo(RenderPluginMethod method) const override { return true; }
    bool answersLifeCycle(LifeCycleMethod method) const override { return true; }
    bool answersViewController(ViewControllerMethod method) const override
    {
        return method == kViewControllerViewWillAppear || method == kViewControllerViewDidAppear;
    }
    void mainDisplayInited(KorvaDisplaySurfaceBase* surface) override
    {
        // The base version runs first. The line recorded after it tells whether a surface came
        // along, and the expected list holds only the form with a surface.
        RenderPluginDelegate::mainDisplayInited(surface);
        Hear(surface != nullptr ? "main display inited" : "main display inited without a surface");
    }
    void onFrameResolved() override
    {
        // Counted before Hear drops repeats: ten frames in a row give ten counts but one line.
        ++*m_Resolved;
        Hear("frame resolved");
    }
    void didFinishLaunching(const NSNotification&) override { Hear("did finish launching"); }
    // Borrowed, not owned. It must be set before the first frame is resolved, since
    // onFrameResolved dereferences it without a check.
    int* m_Resolved = nullptr;
    void didBecomeActive(const NSNotification&) override { Hear("did become active"); }
    void willResignActive(const NSNotification&) override { Hear("will resign active"); }
    void willTerminate(const NSNotification&) override { Hear("will terminate"); }
    void viewWillAppear(const NSNotification&) override { Hear("view will appear"); }
    void viewDidAppear(const NSNotification&) override { Hear("view did appear"); }

private:
    // Repeats of one event in a row are heard once.
    void Hear(const std::string& what)
    {
        // Only the last entry is compared, so an event is heard again once another has come in
        // between: "view will appear" stands twice in the expected list.
        if (gHeard.empty() || gHeard.back() != what)
            gHeard.push_back(what);
    }
};
}

TEST_F(PluginHooks, APluginRegisteredBeforeLaunchHearsTheWholeRun)
{
    // A headless run whose touch script ends in a resign and a quit.
    char name[] = "/tmp/plugin-run-XXXXXX";
    // mkdtemp replaces the X's in place, which is why name is a writable array; from here on it
    // holds the real path.
    ASSERT_NE(nullptr, mkdtemp(name));
    const std::string script = std::string(name) + "/touches.txt";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the host reads it.
    std::ofstream(script) << "0.1 began 0 100 100\n0.15 ended 0 100 100\n0.2 resign\n0.25 quit\n";

    UIDevice::currentDevice()->setSystemVersion("8.2");
    KorvaInitTrampoline();
    enginedouble::Reset();
    auto controller = std::make_shared<KorvaAppController>();
    auto plugin = std::make_shared<RunPlugin>();
    plugin->m_Resolved = &m_FramesResolved;
    // The plug-in is attached in three roles, as render delegate and as both kinds of listener,
    // and before Launch, since the first expected lines come from launching.
    controller->setRenderDelegate(plugin);
    KorvaRegisterLifeCycleListener(plugin.get());
    KorvaRegisterViewControllerListener(plugin.get());
    UILaunchSettings settings;
    settings.headless = true;
    settings.touchScript = script;
    std::string error;
    ASSERT_TRUE(UIApplicationHost::Start(settings, controller, error)) << error;

    UIApplicationHost::Launch();
    // Returns once the script's quit has ended the run, so the checks below look at a complete
    // list.
    UIApplicationHost::Run();

    // The splash's controller appears while launching, the game's once the engine has started.
    EXPECT_EQ((std::vector<std::string>{"view will appear", "view did appear", "did finish launching",
                                        "did become active", "main display inited", "view will appear",
                                        "view did appear", "frame resolved", "will resign active", "will terminate"}),
              gHeard);
    // A lower bound, because the equality below would also hold for a run that presented nothing,
    // as 0 == 0.
    EXPECT_GE(UIApplicationHost::PresentedFrameCount(), 2u);
    EXPECT_EQ(static_cast<int>(UIApplicationHost::PresentedFrameCount()), m_FramesResolved)
        << "frame resolved at each present";
    controller->setRenderDelegate(nullptr);
    std::filesystem::remove_all(name);
}
