/*
 * Builds the view tree and keeps the interface orientation in step with what the engine asks for.
 * Root controllers are cached by orientation, with slot 0 for the autorotating one, and a change
 * of orientation moves the single _rootView from one controller to another. createUI puts up the
 * splash screen at launch, and showGameUI replaces it once the engine has loaded. From then on
 * checkOrientationRequest, called by repaint, corrects the root controller whenever the engine's
 * wish has changed. _curOrientation holds the orientation last applied, with 0 for none yet.
 */
#include "Classes/Korva/DisplayManager.h"
#include "Classes/Korva/KorvaInterface.h"
#include "Classes/KorvaAppController.h"
#include "Classes/UI/Keyboard.h"
#include "Classes/UI/KorvaView.h"
#include "Classes/UI/KorvaViewControllerBase.h"
#include "Classes/UI/OrientationSupport.h"
#include "Classes/UI/SplashScreen.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/QuartzCore/CALayer.h"
#include "Platform/UIKit/UIScreen.h"

std::shared_ptr<KorvaView> KorvaAppController::createKorvaView()
{
    return KorvaView::initFromMainScreen();
}

std::shared_ptr<UIViewController> KorvaAppController::createAutorotatingKorvaViewController()
{
    return std::make_shared<KorvaDefaultViewController>();
}

std::shared_ptr<UIViewController> KorvaAppController::createKorvaViewControllerForOrientation(int orientation)
{
    switch (orientation)
    {
        case UIInterfaceOrientationPortrait:
            return std::make_shared<KorvaPortraitOnlyViewController>();
        case UIInterfaceOrientationPortraitUpsideDown:
            return std::make_shared<KorvaPortraitUpsideDownOnlyViewController>();
        case UIInterfaceOrientationLandscapeRight:
            return std::make_shared<KorvaLandscapeRightOnlyViewController>();
        case UIInterfaceOrientationLandscapeLeft:
            return std::make_shared<KorvaLandscapeLeftOnlyViewController>();
        default:
            // The null returned here makes transitionToViewController do nothing, so the present
            // root controller stays.
            NSAssert(false, "bad UIInterfaceOrientation provided");
            return nullptr;
    }
}

std::shared_ptr<UIViewController> KorvaAppController::createRootViewControllerForOrientation(int orientation)
{
    // Index 0 belongs to the autorotating controller and is no fixed orientation.
    NSAssert(orientation != 0, "Bad UIInterfaceOrientation provided");
    // Slots exist for 0 to 4 only.
    if (orientation < 0 || orientation > 4)
        return nullptr;
    // A reference, so the assignment below fills the cache itself. Each controller is made once
    // and reused, which lets other methods tell controllers apart by comparing pointers with slot
    // 0.
    std::shared_ptr<UIViewController>& slot = _viewControllerForOrientation[orientation];
    if (slot == nullptr)
        slot = createKorvaViewControllerForOrientation(orientation);
    return slot;
}

std::shared_ptr<UIViewController> KorvaAppController::createRootViewController()
{
    std::shared_ptr<UIViewController> controller;
    if (KorvaShouldAutorotate())
    {
        if (_viewControllerForOrientation[0] == nullptr)
            _viewControllerForOrientation[0] = createAutorotatingKorvaViewController();
        controller = _viewControllerForOrientation[0];
    }
    else
    {
        // The engine numbers orientations in its own way; the slots use the platform's numbers.
        const int orientation = ConvertToIosScreenOrientation(KorvaRequestedScreenOrientation());
        controller = createRootViewControllerForOrientation(orientation);
    }

    // Only the first root controller sets the starting orientation; later calls from
    // checkOrientationRequest find it set and leave it alone.
    if (_curOrientation == 0 && controller != nullptr)
        updateAppOrientation(controller->interfaceOrientation());
    return controller;
}

void KorvaAppController::willStartWithViewController(const std::shared_ptr<UIViewController>& controller)
{
    if (_korvaView == nullptr || controller == nullptr)
        return;
    _korvaView->setContentScaleFactor(KorvaScreenScaleFactor(UIScreen::mainScreen()));
    _korvaView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // createUI asserts that _rootView is set after this method, so an override that builds another
    // hierarchy has to set it too.
    _rootView = _korvaView;
    controller->setView(_rootView);
    controller->setWantsFullScreenLayout(true);
}

void KorvaAppController::willTransitionToViewController(const std::shared_ptr<UIViewController>& toController,
                                                        const std::shared_ptr<UIViewController>& fromController)
{
    // A view belongs to one controller at a time, so the old one lets go first. In the reverse
    // order, a call with the same controller twice would leave it without a view.
    if (fromController != nullptr)
        fromController->setView(nullptr);
    if (toController != nullptr)
        toController->setView(_rootView);
}

void KorvaAppController::transitionToViewController(const std::shared_ptr<UIViewController>& controller)
{
    if (controller == nullptr)
        return;
    // Runs before _rootController is overwritten, because the old value is the controller that
    // gives up the view.
    willTransitionToViewController(controller, _rootController);
    _rootController = controller;
    if (_window != nullptr)
        _window->setRootViewController(controller);
    if (_rootView != nullptr)
        _rootView->layoutSubviews();
}

void KorvaAppController::updateAppOrientation(int orientation)
{
    _curOrientation = orientation;
    if (_korvaView != nullptr)
    {
        // Sends the will and did steps together, with 0 as the previous orientation, since no real
        // rotation takes place.
        _korvaView->willRotateToOrientation(orientation, 0);
        _korvaView->didRotate();
    }
}

void KorvaAppController::interfaceWillChangeOrientationTo(int orientation)
{
    const int previous = _curOrientation;
    _curOrientation = orientation;
    if (_korvaView != nullptr)
        _korvaView->willRotateToOrientation(orientation, previous);
}

void KorvaAppController::interfaceDidChangeOrientationFrom(int orientation)
{
    if (_korvaView != nullptr)
        _korvaView->didRotate();
}

void KorvaAppController::orientInterface(int orientation)
{
    // Without autorotation this is reached on every repaint, so the usual case must return early.
    // An equal orientation is not enough: when autorotation has just been switched off, the root
    // is still slot 0 and has to give way to the fixed controller.
    if (orientation == _curOrientation && _rootController != _viewControllerForOrientation[0])
        return;

    // Lets the engine finish its rendering before the view changes hands; before it is ready there
    // is nothing to finish.
    if (_korvaAppReady)
        KorvaFinishRendering();

    KeyboardDelegate::StartReorientation();
    // Groups the layer changes up to the commit, so that they reach the screen together.
    CATransaction::begin();

    const int previous = _curOrientation;
    interfaceWillChangeOrientationTo(orientation);
    transitionToViewController(createRootViewControllerForOrientation(orientation));
    interfaceDidChangeOrientationFrom(previous);

    UIApplication::setStatusBarOrientation(orientation);
    CATransaction::commit();
    KeyboardDelegate::FinishReorientation();
}

void KorvaAppController::orientKorva(int orientation)
{
    orientInterface(ConvertToIosScreenOrientation(orientation));
}

void KorvaAppController::checkOrientationRequest()
{
    if (KorvaShouldAutorotate())
    {
        // True after a fixed controller was in use. createRootViewController then returns slot 0,
        // so the next repaint finds both equal and does nothing.
        if (_rootController == nullptr || _rootController != _viewControllerForOrientation[0])
        {
            transitionToViewController(createRootViewController());
            UIViewController::attemptRotationToDeviceOrientation();
        }
        return;
    }
    orientKorva(KorvaRequestedScreenOrientation());
}

void KorvaAppController::createUI()
{
    NSAssert(_korvaView != nullptr, "_korvaView should be inited at this point");
    NSAssert(_window != nullptr, "_window should be inited at this point");

    _rootController = createRootViewController();
    willStartWithViewController(_rootController);

    NSAssert(_rootView != nullptr, "_rootView  should be inited at this point");
    NSAssert(_rootController != nullptr, "_rootController should be inited at this point");
    if (_window == nullptr)
        return;

    _window->makeKeyAndVisible();
    // Stays off until the end of showGameUI, so the change from splash screen to game is not
    // animated.
    UIView::setAnimationsEnabled(false);

    ShowSplashScreen(_window.get());
    const NSNumber* style =
        NSBundle::mainBundle()->infoDictionary()->objectOfClassForKey<NSNumber>("Korva_LoadingActivityIndicatorStyle");
    ShowActivityIndicator(SplashScreen::Instance(), style != nullptr ? style->intValue() : -1);
}

void KorvaAppController::showGameUI()
{
    HideActivityIndicator();
    HideSplashScreen();

    if (_korvaView != nullptr)
        _korvaView->recreateGLESSurface();

    if (_window != nullptr && _rootView != nullptr)
    {
        _window->addSubview(_rootView);
        _window->setRootViewController(_rootController);
        _window->bringSubviewToFront(_rootView.get());
    }

    // Set before the frames below, because from here on orientation changes and the activity
    // callbacks treat the engine as running.
    _korvaAppReady = true;

    // The first frame refills the buffers unseen; the second is the first the user sees.
    _skipPresent = true;
    // Calls the engine frame directly, without the orientation and surface checks that repaint
    // makes for the second frame.
    if (!KorvaIsPaused())
        KorvaRepaint();
    _skipPresent = false;
    repaint();

    UIView::setAnimationsEnabled(true);

    // Gives null for a root controller of another base class, such as one supplied by a subclass,
    // and the call is then left out.
    if (auto controller = std::dynamic_pointer_cast<KorvaViewControllerBase>(_rootController))
        controller->showQuillfenCrossSell();
}
