#include "Classes/Korva/DisplayManager.h"
#include "Classes/KorvaAppController.h"
#include "Classes/Korva/KorvaInterface.h"
#include "Classes/UI/KorvaView.h"
#include "Classes/UI/KorvaViewControllerBase.h"
#include "Classes/UI/SplashScreen.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/UIKit/UIScreen.h"

std::shared_ptr<KorvaView> KorvaAppController::createKorvaView()
{
    return KorvaView::initFromMainScreen();
}

void KorvaAppController::willStartWithViewController(const std::shared_ptr<UIViewController>& controller)
{
    if (_korvaView == nullptr || controller == nullptr)
        return;
    _korvaView->setContentScaleFactor(KorvaScreenScaleFactor(UIScreen::mainScreen()));
    _korvaView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    _rootView = _korvaView;
    controller->setView(_rootView);
    controller->setWantsFullScreenLayout(true);
}

void KorvaAppController::createUI()
{
    NSAssert(_korvaView != nullptr, "_korvaView should be inited at this point");
    NSAssert(_window != nullptr, "_window should be inited at this point");

    // Until the view controllers and orientations are built: one plain root controller.
    _rootController = std::make_shared<UIViewController>();
    willStartWithViewController(_rootController);

    NSAssert(_rootView != nullptr, "_rootView  should be inited at this point");
    NSAssert(_rootController != nullptr, "_rootController should be inited at this point");
    if (_window == nullptr)
        return;

    _window->makeKeyAndVisible();
    UIView::setAnimationsEnabled(false);

    ShowSplashScreen(_window.get());
    const NSNumber* style =
        NSBundle::mainBundle()->infoDictionary()->objectOfClassForKey<NSNumber>("Korva_LoadingActivityIndicatorStyle");
    ShowActivityIndicator(nullptr, style != nullptr ? style->intValue() : -1);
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

    _korvaAppReady = true;

    // The first frame refills the buffers unseen; the second is the first the user sees.
    _skipPresent = true;
    if (!KorvaIsPaused())
        KorvaRepaint();
    _skipPresent = false;
    repaint();

    UIView::setAnimationsEnabled(true);

    if (auto controller = std::dynamic_pointer_cast<KorvaViewControllerBase>(_rootController))
        controller->showQuillfenCrossSell();
}

void KorvaAppController::checkOrientationRequest()
{
    // The view controllers that apply the engine's orientation requests are not built yet.
}
