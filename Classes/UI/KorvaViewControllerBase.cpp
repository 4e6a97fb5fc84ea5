/*
 * Gives the shell's view controllers their rotation handling, status-bar settings and plug-in
 * notifications. Rotation runs through free functions stored in a per-class method table: either a
 * will/did pair, or one transition function that does the second half in its completion block.
 * Both routes set the animation switch from the engine, tell the app controller before and after
 * the turn, and switch animations back on at the end. The appearance methods run the platform's
 * version first and then notify. Subclasses narrow the orientations allowed.
 */
#include "Classes/UI/KorvaViewControllerBase.h"

#include <string>

#include "Classes/Korva/KorvaInterface.h"
#include "Classes/KorvaAppController.h"
#include "Classes/UI/OrientationSupport.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/UIKit/UIScreen.h"

namespace
{
void WillRotateToInterfaceOrientation(UIViewController* self, int toOrientation, double duration)
{
    // The switch holds for the length of the turn. DidRotateFromInterfaceOrientation turns
    // animations back on, so the two functions belong together.
    UIView::setAnimationsEnabled(KorvaUseAnimatedAutorotation() != 0);
    if (KorvaAppController* app = GetAppController())
        app->interfaceWillChangeOrientationTo(toOrientation);
    AppController_SendKorvaViewControllerNotification("kKorvaInterfaceWillChangeOrientation", self);
    // The qualified call reaches the platform class's own version without virtual dispatch.
    self->UIViewController::willRotateToInterfaceOrientation(toOrientation, duration);
}

void DidRotateFromInterfaceOrientation(UIViewController* self, int fromOrientation)
{
    // Layout comes first so that a KorvaView has measured its new bounds, and marked its surface
    // stale if they differ, before the app controller hears that the turn is over.
    if (self->view() != nullptr)
        self->view()->layoutSubviews();
    if (KorvaAppController* app = GetAppController())
        app->interfaceDidChangeOrientationFrom(fromOrientation);
    AppController_SendKorvaViewControllerNotification("kKorvaInterfaceDidChangeOrientation", self);
    UIView::setAnimationsEnabled(true);
    self->UIViewController::didRotateFromInterfaceOrientation(fromOrientation);
}

void ViewWillTransitionToSize(UIViewController* self, const CGSize& size,
                              UIViewControllerTransitionCoordinator* coordinator)
{
    const int current = self->interfaceOrientation();
    // The coordinator supplies a rotation, not a target, so the new orientation is worked out from
    // the current one: 1 turned by pi/2 gives 3. With a supported mask of 2, the test against 1u
    // << 3 = 8 gives 0 and the turn is refused.
    const int turned = OrientationAfterTransform(current, coordinator->targetTransform());
    // An orientation the controller does not support changes nothing at all.
    if ((self->supportedInterfaceOrientations() & (1u << turned)) == 0)
        return;

    UIView::setAnimationsEnabled(KorvaUseAnimatedAutorotation() != 0);
    if (KorvaAppController* app = GetAppController())
        app->interfaceWillChangeOrientationTo(turned);
    // The completion block is the did-rotate half. It captures the old orientation by value
    // because the controller may already report the new one when it runs.
    coordinator->animateAlongsideTransition([] {}, [self, current] {
        if (self->view() != nullptr)
            self->view()->layoutSubviews();
        if (KorvaAppController* app = GetAppController())
            app->interfaceDidChangeOrientationFrom(current);
        UIView::setAnimationsEnabled(true);
    });
    self->UIViewController::viewWillTransitionToSize(size, coordinator);
}
}

void AddViewControllerRotationHandling(UIViewControllerRotationMethods& controllerClass, UIWillRotateMethod willRotate,
                                       UIDidRotateMethod didRotate, UIViewWillTransitionMethod viewWillTransition)
{
    // The pair is left untouched when the transition function goes in, so one turn is not handled
    // twice. A null transition function selects the pair on newer systems as well.
    if (_ios80orNewer && viewWillTransition != nullptr)
    {
        controllerClass.viewWillTransition = viewWillTransition;
        return;
    }
    controllerClass.willRotate = willRotate;
    controllerClass.didRotate = didRotate;
}

void AddViewControllerDefaultRotationHandling(UIViewControllerRotationMethods& controllerClass)
{
    AddViewControllerRotationHandling(controllerClass, WillRotateToInterfaceOrientation,
                                      DidRotateFromInterfaceOrientation, ViewWillTransitionToSize);
}

KorvaViewControllerBase::KorvaViewControllerBase()
{
    // This runs for each controller built and stores the same functions in the class's table
    // again.
    AddViewControllerDefaultRotationHandling(UIViewController::RotationMethodsOfClass<KorvaViewControllerBase>());
}

bool KorvaViewControllerBase::prefersStatusBarHidden() const
{
    // The optional tells "not read yet" from a stored false, so false is not looked up again. It
    // is mutable because this method is const.
    if (!m_StatusBarHidden.has_value())
    {
        const NSNumber* hidden =
            NSBundle::mainBundle()->infoDictionary()->objectOfClassForKey<NSNumber>("UIStatusBarHidden");
        m_StatusBarHidden = hidden != nullptr ? hidden->boolValue() : true;
    }
    return *m_StatusBarHidden;
}

int KorvaViewControllerBase::preferredStatusBarStyle() const
{
    if (!m_StatusBarStyle.has_value())
    {
        const NSString* style =
            NSBundle::mainBundle()->infoDictionary()->objectOfClassForKey<NSString>("UIStatusBarStyle");
        const bool light = style != nullptr && (style->string() == "UIStatusBarStyleBlackOpaque" ||
                                                style->string() == "UIStatusBarStyleBlackTranslucent");
        m_StatusBarStyle = light ? 1 : 0;
    }
    return *m_StatusBarStyle;
}

void KorvaViewControllerBase::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    AppController_SendKorvaViewControllerNotification("kKorvaViewWillAppear", this);
}

void KorvaViewControllerBase::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    AppController_SendKorvaViewControllerNotification("kKorvaViewDidAppear", this);
}

void KorvaViewControllerBase::viewWillDisappear(bool animated)
{
    UIViewController::viewWillDisappear(animated);
    AppController_SendKorvaViewControllerNotification("kKorvaViewWillDisappear", this);
}

void KorvaViewControllerBase::viewDidDisappear(bool animated)
{
    UIViewController::viewDidDisappear(animated);
    AppController_SendKorvaViewControllerNotification("kKorvaViewDidDisappear", this);
}

unsigned KorvaDefaultViewController::supportedInterfaceOrientations() const
{
    NSAssert(KorvaShouldAutorotate() != 0, "KorvaDefaultViewController should be used only if korva is set to autorotate");
    unsigned mask = 0;
    // Sets one bit per enabled orientation, at the platform's number: with 1 and 3 enabled the
    // mask is 2 | 8 = 10. With none enabled it is 0.
    for (int orientation = 1; orientation <= 4; ++orientation)
        if (KorvaIsOrientationEnabled(orientation) != 0)
            mask |= 1u << ConvertToIosScreenOrientation(orientation);
    return mask;
}

template<int Orientation>
void KorvaFixedOrientationViewController<Orientation>::viewWillAppear(bool animated)
{
    // The application's orientation is updated before the base class sends kKorvaViewWillAppear,
    // so listeners run after the change.
    if (KorvaAppController* app = GetAppController())
        app->updateAppOrientation(Orientation);
    KorvaViewControllerBase::viewWillAppear(animated);
}

// The template's viewWillAppear is defined in this source file, so these instantiations let other
// files link to it. Another orientation would need its own line here.
template class KorvaFixedOrientationViewController<1>;
template class KorvaFixedOrientationViewController<2>;
template class KorvaFixedOrientationViewController<3>;
template class KorvaFixedOrientationViewController<4>;

void KorvaViewControllerBase::showQuillfenCrossSell()
{
    UIScreen* screen = UIScreen::mainScreen();
    // A repeated call replaces the held interstitial with a new one. The delegate is set before
    // fetching starts, so the report of a load has a receiver.
    m_CrossSell = std::make_shared<Interstitiel>(screen != nullptr ? screen->bounds() : CGRect());
    m_CrossSell->setDelegate(this);
    m_CrossSell->StartFetching();
}

void KorvaViewControllerBase::interstitielDidLoad(Interstitiel* interstitial)
{
    // shared_from_this hands the view a share in the ownership that m_CrossSell already has.
    if (interstitial != nullptr && view() != nullptr)
        view()->addSubview(interstitial->shared_from_this());
}
