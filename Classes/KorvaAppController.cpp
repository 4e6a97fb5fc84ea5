/*
 * Takes the application through its life cycle, from registration before main to the final
 * cleanup. Launch prepares the engine without graphics, chooses the rendering API and builds
 * window, display and interface; the first activation then schedules startKorva, which brings up
 * graphics, loads the application and starts the display link. Losing and regaining activity
 * pauses and resumes the engine, steered by the flags below, which the rendering and view code
 * also read. Notifications from the platform are posted to observers first and then passed to the
 * engine. GetAppController gives the extern "C" functions their way to the controller.
 */
#include "Classes/KorvaAppController.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Classes/Korva/DisplayManager.h"
#include "Classes/Korva/FullScreenMoviePlayer.h"
#include "Classes/Korva/KorvaInterface.h"
#include "Classes/Sensors.h"
#include "Classes/Quillfen/Interstitiel.h"
#include "Classes/UI/Keyboard.h"
#include "Classes/UI/KorvaView.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/UIKit/UIScreen.h"

extern "C" {
// Set by showGameUI once the engine is loaded. Until then the activity callbacks leave the
// engine's pause and focus alone.
bool _korvaAppReady = false;
bool _startKorvaScheduled = false;
// Checked by the queued repaint and by callbackPresent, so nothing is drawn from the link or shown
// while the application is inactive.
bool _didResignActive = false;
bool _skipPresent = false;
}

const char* const kKorvaDidReceiveLocalNotification = "kKorvaDidReceiveLocalNotification";
const char* const kKorvaDidReceiveRemoteNotification = "kKorvaDidReceiveRemoteNotification";
const char* const kKorvaDidRegisterForRemoteNotificationsWithDeviceToken =
    "kKorvaDidRegisterForRemoteNotificationsWithDeviceToken";
const char* const kKorvaDidFailToRegisterForRemoteNotificationsWithError =
    "kKorvaDidFailToRegisterForRemoteNotificationsWithError";
const char* const kKorvaOnOpenURL = "kKorvaOnOpenURL";

namespace
{
void PrintLine(const char* text)
{
    std::printf("%s\n", text);
    // Output that does not go to a terminal is normally held in a buffer; flushing makes the line
    // appear even if the process ends abruptly.
    std::fflush(stdout);
}

UIApplicationDelegate* MakeKorvaAppController()
{
    return new KorvaAppController();
}

// The class-load hook: before main runs, the engine gets the movie hooks and the platform learns the class.
struct RegisterProInterface
{
    RegisterProInterface()
    {
        // Static, because the engine is handed its address and the constructor's locals are gone
        // once it returns. All this runs during static initialisation, when globals of other files
        // may not be constructed yet.
        static const KorvaProInterface hooks = { KorvaPlayMPMovie, KorvaStopMPMovieIfPlaying };
        KorvaRegisterProInterface(&hooks);
        UIApplicationRegisterDelegateClass("KorvaAppController", MakeKorvaAppController);
    }
} gRegisterProInterface;
}

KorvaAppController* GetAppController()
{
    UIApplication* application = UIApplication::sharedApplication();
    // Gives null before the application exists and also when its delegate is of another class, so
    // callers have to test the result.
    return application != nullptr ? dynamic_cast<KorvaAppController*>(application->delegate()) : nullptr;
}

void AppController_SendNotificationWithArg(const char* name, NSObjectRef argument)
{
    // The controller is the sender and the argument travels as the payload; without a controller
    // the sender is null.
    NSNotificationCenter::defaultCenter()->postNotificationName(name, GetAppController(), std::move(argument));
}

// View-controller listeners of plug-ins hear the name with the sending controller as its object.
void AppController_SendKorvaViewControllerNotification(const char* name, UIViewController* controller)
{
    NSNotificationCenter::defaultCenter()->postNotificationName(name, controller, nullptr);
}

KorvaAppController::KorvaAppController() = default;

KorvaAppController::~KorvaAppController()
{
    // The run loop keeps the link alive by itself, and the link's callback holds a plain pointer
    // to this controller. Invalidating takes it off the run loop, so no further tick reaches a
    // destroyed object.
    if (_displayLink != nullptr)
        _displayLink->invalidate();
}

namespace
{
// The function a virtual method resolves to for an object, or null where the pointer-to-member form is unknown.
// GCC and clang keep a pointer to member function as {pointer, adjustment}. For a virtual method, the x86 form
// holds one plus the byte offset of its slot in `pointer`; the ARM form (32- and 64-bit ARM) holds the slot's
// offset in `pointer` and marks it virtual in the lowest bit of `adjustment`.
using AppControllerMethod = void (KorvaAppController::*)();
const void* AppControllerImplementation(const KorvaAppController* object, AppControllerMethod method)
{
#if (defined(__GNUC__) || defined(__clang__)) && \
    (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__))
    struct Representation
    {
        uintptr_t pointer;
        ptrdiff_t adjustment;
    };
    // Stops the build where a pointer to member is not two words, since the copy below would then
    // misread it.
    static_assert(sizeof(AppControllerMethod) == sizeof(Representation), "pointer to member layout");
    Representation representation;
    // Copying the bytes reads the representation without the undefined behaviour of a cast between
    // unrelated types.
    std::memcpy(&representation, &method, sizeof(representation));
#if defined(__aarch64__) || defined(__arm__)
    const bool isVirtual = (representation.adjustment & 1) != 0;
    const uintptr_t slotOffset = representation.pointer;
#else
    const bool isVirtual = (representation.pointer & 1u) != 0;
    // Takes off the one that marks a virtual method. For a non-virtual method the result means
    // nothing and is not used.
    const uintptr_t slotOffset = representation.pointer - 1;
#endif
    // A non-virtual method keeps its plain function address here, so no table is needed.
    if (!isVirtual)
        return reinterpret_cast<const void*>(representation.pointer);
    // The first word of the object points to the method table of its actual class, which is why an
    // override shows up. With 8-byte pointers, slot 3 has offset 24: x86 stores 25 and ARM 24, and
    // 24 / 8 leads back to entry 3.
    const void* const* table = *reinterpret_cast<const void* const* const*>(object);
    return table[slotOffset / sizeof(void*)];
#else
    // Another pointer-to-member form: the implementation cannot be read, so no retired method is reported.
    (void)object;
    (void)method;
    return nullptr;
#endif
}
}

// Has to be called on a fully constructed object. Inside the base constructor the object still
// carries the base class's method table, and no override would be found.
void KorvaAppController::init()
{
    // Compares this object's implementation of each retired method with the base class's own.
    static KorvaAppController* const base = new KorvaAppController();
    // The base object is made on the first call and kept for later ones. A method that was not
    // overridden resolves to the same address in both tables, so any difference means a subclass
    // has its own.
    auto implementedBySubclass = [&](AppControllerMethod method) {
        return AppControllerImplementation(this, method) != AppControllerImplementation(base, method);
    };
    NSAssert(!implementedBySubclass(&KorvaAppController::createKorvaViewImpl),
             "createKorvaViewImpl is deprecated and will not be called. Override createKorvaView");
    NSAssert(!implementedBySubclass(&KorvaAppController::createViewHierarchyImpl),
             "createViewHierarchyImpl is deprecated and will not be called. Override willStartWithViewController");
    NSAssert(!implementedBySubclass(&KorvaAppController::createViewHierarchy),
             "createViewHierarchy is deprecated and will not be implemented. Use createUI");
}

bool KorvaAppController::applicationWillFinishLaunching(UIApplication* application, NSDictionary* launchOptions)
{
    return true;
}

bool KorvaAppController::applicationDidFinishLaunching(UIApplication* application, NSDictionary* launchOptions)
{
    PrintLine("-> applicationDidFinishLaunching()");

    // Notifications that launched the application go to the engine; nothing is posted for them.
    if (launchOptions != nullptr)
    {
        if (NSObject* local = launchOptions->objectForKey(UIApplicationLaunchOptionsLocalNotificationKey))
            KorvaSendLocalNotification(local);
        if (NSObject* remote = launchOptions->objectForKey(UIApplicationLaunchOptionsRemoteNotificationKey))
            KorvaSendRemoteNotification(remote);
    }

    UIDevice* device = UIDevice::currentDevice();
    if (!device->isGeneratingDeviceOrientationNotifications())
        device->beginGeneratingDeviceOrientationNotifications();

    // Comes before selectRenderingAPI, which already asks the engine which APIs it supports.
    KorvaInitApplicationNoGraphics(NSBundle::mainBundle()->bundlePath().c_str());

    selectRenderingAPI();
    // renderingAPI asserts that the choice has been made, and the view class learns the API before
    // createKorvaView makes the first view.
    KorvaRenderingView::InitializeForAPI(renderingAPI());

    _window = std::make_shared<UIWindow>(UIScreen::mainScreen()->bounds());
    _korvaView = createKorvaView();

    // The manager must exist before Instance is used. The main display then takes the window and
    // view made above, and createUI relies on both as well.
    DisplayManager::Initialize();
    _mainDisplay = DisplayManager::Instance()->mainDisplayRef();
    _mainDisplay->createWithWindow(_window, _korvaView);

    createUI();
    preStartKorva();

    KeyboardDelegate::Initialize();
    return true;
}

void KorvaAppController::applicationDidBecomeActive(UIApplication* application)
{
    PrintLine("-> applicationDidBecomeActive()");

    if (_korvaAppReady)
    {
        // With background behaviour 2 or above the engine was not paused on resigning, so only the
        // focus comes back.
        if (KorvaIsPaused())
        {
            KorvaPause(0);
            KorvaWillResume();
        }
        KorvaSetPlayerFocus(1);
    }
    else if (!_startKorvaScheduled)
    {
        // Set when the start is queued, not when it runs, so losing and regaining activity in
        // between does not queue a second one.
        _startKorvaScheduled = true;
        // On the next turn, after this callback has returned.
        NSRunLoop::currentRunLoop()->performAfterDelay([this, application]() { startKorva(application); }, 0);
    }

    _didResignActive = false;
}

void KorvaAppController::applicationWillResignActive(UIApplication* application)
{
    PrintLine("-> applicationWillResignActive()");

    if (_korvaAppReady)
    {
        // The engine hears of the change and loses focus before the pause message, so the last
        // frame below already runs without focus.
        KorvaOnApplicationWillResignActive();
        KorvaSetPlayerFocus(0);

        // Behaviour 2 and above keeps the engine running.
        if (KorvaGetAppBackgroundBehavior() < 2)
        {
            KorvaWillPause();
            // One more frame with the pause message delivered, without the repaint wrapper.
            KorvaPlayerLoop();
            repaintDisplayLink();
            // Comes after the extra frame, so that frame still runs with the engine unpaused.
            KorvaPause(1);
        }
    }

    // The queued repaint finds this set: it only re-arms the display link.
    _didResignActive = true;
}

void KorvaAppController::applicationDidEnterBackground(UIApplication* application)
{
    PrintLine("-> applicationDidEnterBackground()");
}

void KorvaAppController::applicationWillEnterForeground(UIApplication* application)
{
    PrintLine("-> applicationWillEnterForeground()");
    // Before the engine is ready there is no game surface to renew; showGameUI creates it later.
    if (_korvaAppReady && _korvaView != nullptr)
        _korvaView->recreateGLESSurfaceIfNeeded();
}

void KorvaAppController::applicationDidReceiveMemoryWarning(UIApplication* application)
{
    PrintLine("WARNING -> applicationDidReceiveMemoryWarning()");
}

void KorvaAppController::applicationWillTerminate(UIApplication* application)
{
    PrintLine("-> applicationWillTerminate()");
    // The background threads are finished before the engine is taken down.
    Interstitiel::FinishBackgroundThreads();
    KorvaCleanup();
    SensorsCleanup();
}

unsigned KorvaAppController::supportedInterfaceOrientationsForWindow(UIApplication* application, UIWindow* window)
{
    // The platform combines this mask with that of the root view controller, so allowing
    // everything here leaves the limit to the controller chosen for the orientation.
    return UIInterfaceOrientationMaskAll;
}

void KorvaAppController::didReceiveLocalNotification(UIApplication* application,
                                                     const std::shared_ptr<UILocalNotification>& notification)
{
    // Observers hear of it before the engine does. A notification that launched the application
    // takes only the second step, in applicationDidFinishLaunching.
    AppController_SendNotificationWithArg(kKorvaDidReceiveLocalNotification, notification);
    KorvaSendLocalNotification(notification.get());
}

void KorvaAppController::didReceiveRemoteNotification(UIApplication* application,
                                                      const std::shared_ptr<NSDictionary>& userInfo)
{
    AppController_SendNotificationWithArg(kKorvaDidReceiveRemoteNotification, userInfo);
    KorvaSendRemoteNotification(userInfo.get());
}

void KorvaAppController::didRegisterForRemoteNotificationsWithDeviceToken(UIApplication* application,
                                                                          const std::shared_ptr<NSData>& deviceToken)
{
    AppController_SendNotificationWithArg(kKorvaDidRegisterForRemoteNotificationsWithDeviceToken, deviceToken);
    KorvaSendDeviceToken(deviceToken.get());
}

void KorvaAppController::didFailToRegisterForRemoteNotificationsWithError(UIApplication* application,
                                                                          const std::shared_ptr<NSError>& error)
{
    AppController_SendNotificationWithArg(kKorvaDidFailToRegisterForRemoteNotificationsWithError, error);
    KorvaSendRemoteNotificationError(error.get());
}

bool KorvaAppController::openURL(UIApplication* application, const std::shared_ptr<NSURL>& url,
                                 const std::shared_ptr<NSString>& sourceApplication, const NSObjectRef& annotation)
{
    // Observers find the three values under these keys. The engine gets no call of its own, and
    // the result is true whether or not anyone listened.
    auto info = std::make_shared<NSDictionary>();
    info->setObject("url", url);
    info->setObject("sourceApplication", sourceApplication);
    info->setObject("annotation", annotation);
    AppController_SendNotificationWithArg(kKorvaOnOpenURL, info);
    return true;
}

void KorvaAppController::startKorva(UIApplication* application)
{
    NSAssert(!_korvaAppReady, "[KorvaAppController startKorva:] called after Korva has been initialized");
    // Starting twice would make a second graphics device and a second display link.
    if (_korvaAppReady)
        return;

    // Graphics come first, then the display list, then the application's content. showGameUI draws
    // two frames by itself, so the display link is created after it and no tick can arrive before
    // the interface is in place.
    KorvaInitApplicationGraphics();
    DisplayManager::Instance()->updateDisplayListInKorva();
    KorvaLoadApplication();
    showGameUI();
    createDisplayLink();
    // applicationDidBecomeActive gives focus only to an engine that is ready; on the first
    // activation it merely queued this start, so the focus is set here.
    KorvaSetPlayerFocus(1);
}

bool KorvaAppController::paused() const
{
    return KorvaIsPaused() != 0;
}

void KorvaAppController::setPaused(bool paused)
{
    // Changes the engine's state without the will-pause or will-resume messages the activity
    // callbacks send. The display link keeps ticking, and repaint leaves out the engine frame
    // while paused.
    KorvaPause(paused ? 1 : 0);
}

extern "C" void* KorvaGetGLViewController()
{
    KorvaAppController* controller = GetAppController();
    // The pointer stays owned by the application controller. As a void pointer it must be cast
    // back to the exact type the accessor returns.
    return controller != nullptr ? controller->rootViewController() : nullptr;
}

extern "C" void* KorvaGetGLView()
{
    KorvaAppController* controller = GetAppController();
    return controller != nullptr ? controller->korvaView() : nullptr;
}

extern "C" void* KorvaGetMainWindow()
{
    KorvaAppController* controller = GetAppController();
    DisplayConnection* display = controller != nullptr ? controller->mainDisplay() : nullptr;
    return display != nullptr ? display->window() : nullptr;
}

extern "C" int KorvaCurrentOrientation()
{
    KorvaAppController* controller = GetAppController();
    // Without a controller or a view the answer is 0, which is no valid interface orientation.
    return controller != nullptr && controller->korvaView() != nullptr ? controller->korvaView()->contentOrientation()
                                                                       : 0;
}
