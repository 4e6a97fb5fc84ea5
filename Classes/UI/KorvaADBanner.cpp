/*
 * Wraps the platform's banner and interstitial ads for the engine. Banner setters store a layout
 * code, a shown flag or a user centre, and layoutBannerImpl works out the position from them
 * again; a rotation hides the banner and then repeats that layout. The interstitial holds at most
 * one ad object, replacing or releasing it when it fails, unloads or finishes. Both classes listen
 * to view controller events, which the interstitial uses with gAdState to pause the engine while
 * its ad covers the screen.
 */
#include "Classes/UI/KorvaADBanner.h"

#include <cstdio>

#include "Classes/Korva/KorvaInterface.h"
#include "Platform/UIKit/UIScreen.h"

// 0 is idle, 1 means show() was called, 2 means the engine was paused for the ad. viewDidDisappear
// moves 1 to 2 and viewWillAppear moves 2 back to 0; all interstitials share the value.
int gAdState = 0;

KorvaADBanner::KorvaADBanner(const std::shared_ptr<UIView>& parent, int layout, int adType)
{
    KorvaRegisterViewControllerListener(this);

    _view = std::make_shared<ADBannerView>(adType);
    _view->setContentScaleFactor(UIScreen::mainScreen() != nullptr ? UIScreen::mainScreen()->scale() : 1);
    if (parent != nullptr)
        _view->setBounds(parent->bounds());
    _view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    _view->setDelegate(this);

    _bannerLayout = layout;
    _showingBanner = false;

    // Has to come before the layout, which returns at once when the banner has no superview.
    if (parent != nullptr)
        parent->addSubview(_view);
    layoutBannerImpl();
    KorvaSetViewTouchProcessing(_view.get(), 1);
}

KorvaADBanner::~KorvaADBanner()
{
    // The listener, touch and delegate settings were made with raw pointers to this object or its
    // view, so they are undone before the view is released.
    KorvaUnregisterViewControllerListener(this);
    KorvaDropViewTouchProcessing(_view.get());
    _view->setDelegate(nullptr);
    _view->removeFromSuperview();
    _view.reset();
}

void KorvaADBanner::layoutBanner(int layout)
{
    _bannerLayout = layout;
    layoutBannerImpl();
}

void KorvaADBanner::positionForUserLayout(const CGPoint& center)
{
    // Takes effect only on an axis whose layout code selects the manual place.
    _userLayoutCenter = center;
    layoutBannerImpl();
}

void KorvaADBanner::showBanner(bool show)
{
    _view->setHidden(false);
    _showingBanner = show;
    layoutBannerImpl();
}

void KorvaADBanner::layoutBannerImpl()
{
    UIView* parent = _view->superview();
    if (parent == nullptr)
        return;
    const float parentWidth = static_cast<float>(parent->bounds().size.width);
    const float parentHeight = static_cast<float>(parent->bounds().size.height);
    // The centre uses the banner's size from before it fits the parent.
    const float bannerWidth = static_cast<float>(_view->bounds().size.width);
    const float bannerHeight = static_cast<float>(_view->bounds().size.height);
    const bool standard = _view->adType() == ADAdTypeBanner;
    const float manualX = static_cast<float>(_userLayoutCenter.x);
    const float manualY = static_cast<float>(_userLayoutCenter.y);

    // Bits 2 and 3 of the code pick the column: 0 is left, 4 gives 1 for right, 8 gives 2 for
    // centre and 12 gives 3 for the user's x. A standard banner is centred whatever the code.
    float x = parentWidth / 2;
    if (_bannerLayout == -1)
        x = standard ? parentWidth / 2 : manualX;
    else if (!standard)
        switch ((_bannerLayout >> 2) & 3)
        {
            case 0:
                x = bannerWidth / 2;
                break;
            case 1:
                x = parentWidth - bannerWidth / 2;
                break;
            case 2:
                x = parentWidth / 2;
                break;
            default:
                x = manualX;
                break;
        }

    // A banner not being shown is parked below the parent: heights of 480 and 50 put its centre at
    // 530 and its top edge at 505.
    float y = parentHeight + bannerHeight;
    if (_showingBanner)
    {
        // The low two bits pick the row, so code 9 means bottom centre. A standard banner reads
        // only the lowest bit: code 2 puts it at the top, while other types go to the middle.
        const int vertical = _bannerLayout == -1 ? -1 : standard ? (_bannerLayout & 1) : (_bannerLayout & 3);
        switch (vertical)
        {
            case -1:
            case 3:
                y = manualY;
                break;
            case 0:
                y = bannerHeight / 2;
                break;
            case 1:
                y = parentHeight - bannerHeight / 2;
                break;
            default:
                y = parentHeight / 2;
                break;
        }
    }

    const CGSize fitting = _view->sizeThatFits(parent->bounds().size);
    _view->setBounds(CGRectMake(0, 0, fitting.width, fitting.height));
    _view->setCenter(CGPointMake(x, y));
    parent->layoutSubviews();
}

void KorvaADBanner::bannerViewDidLoadAd(ADBannerView*)
{
    // Showing stays the caller's decision.
    KorvaADBannerViewWasLoaded();
}

void KorvaADBanner::bannerViewDidFailToReceiveAd(ADBannerView*, NSError* error)
{
    std::printf("ADBannerView error: %s\n", error != nullptr ? error->localizedDescription().c_str() : "");
    _showingBanner = false;
    // With the flag off, this layout moves the failed banner out of sight; it stays attached, so
    // showBanner can bring it back.
    layoutBannerImpl();
}

bool KorvaADBanner::bannerViewActionShouldBegin(ADBannerView*, bool willLeaveApplication)
{
    // The engine is paused here only when the ad's action stays inside the application.
    if (!willLeaveApplication)
        KorvaPause(1);
    return true;
}

void KorvaADBanner::bannerViewActionDidFinish(ADBannerView*)
{
    KorvaPause(0);
    KorvaADBannerViewWasClicked();
}

bool KorvaADBanner::answersViewController(ViewControllerMethod method) const
{
    // Names the two events this class overrides; the list and the overrides have to be kept in
    // step.
    return method == kViewControllerInterfaceWillChangeOrientation ||
           method == kViewControllerInterfaceDidChangeOrientation;
}

void KorvaADBanner::interfaceWillChangeOrientation(const NSNotification&)
{
    _view->setHidden(true);
}

void KorvaADBanner::interfaceDidChangeOrientation(const NSNotification&)
{
    // A banner that was not being shown stays hidden after the rotation, but is still laid out for
    // the parent's new size.
    if (_showingBanner)
        _view->setHidden(false);
    layoutBannerImpl();
}

KorvaInterstitialAd::KorvaInterstitialAd(const std::shared_ptr<UIViewController>& controller, bool autoReload)
{
    KorvaRegisterViewControllerListener(this);
    _view = std::make_shared<ADInterstitialAd>();
    _view->setDelegate(this);
    _presentController = controller;
    _autoReload = autoReload;
}

KorvaInterstitialAd::~KorvaInterstitialAd()
{
    KorvaUnregisterViewControllerListener(this);
    if (_view != nullptr)
        _view->setDelegate(nullptr);
    _view.reset();
}

void KorvaInterstitialAd::show()
{
    // Set before presenting, because viewDidDisappear pauses the engine only if it finds 1.
    gAdState = 1;
    if (_view != nullptr)
        _view->presentFromViewController(_presentController);
}

void KorvaInterstitialAd::unloadAD()
{
    // Clearing the delegate stops callbacks from an ad object that someone else still holds. _view
    // is null afterwards, so its users check it.
    if (_view != nullptr)
        _view->setDelegate(nullptr);
    _view.reset();
}

void KorvaInterstitialAd::reloadAD()
{
    unloadAD();
    _view = std::make_shared<ADInterstitialAd>();
    _view->setDelegate(this);
}

void KorvaInterstitialAd::interstitialAdDidLoad(ADInterstitialAd*)
{
    KorvaADInterstitialADWasLoaded();
}

void KorvaInterstitialAd::interstitialAdDidFail(ADInterstitialAd*, NSError* error)
{
    std::printf("ADInterstitialAd error: %s\n", error != nullptr ? error->localizedDescription().c_str() : "");
    // A failed ad is replaced whatever _autoReload says; the flag counts only after an unload or a
    // finished action.
    reloadAD();
}

void KorvaInterstitialAd::interstitialAdDidUnload(ADInterstitialAd*)
{
    if (_autoReload)
        reloadAD();
    else
        unloadAD();
}

bool KorvaInterstitialAd::interstitialAdActionShouldBegin(ADInterstitialAd*, bool)
{
    return true;
}

void KorvaInterstitialAd::interstitialAdActionDidFinish(ADInterstitialAd*)
{
    if (_autoReload)
        reloadAD();
    else
        unloadAD();
}

bool KorvaInterstitialAd::answersViewController(ViewControllerMethod method) const
{
    return method == kViewControllerViewDidDisappear || method == kViewControllerViewWillAppear;
}

void KorvaInterstitialAd::viewDidDisappear(const NSNotification&)
{
    // The view can also disappear for reasons other than an ad, and those must not pause the
    // engine.
    if (gAdState == 1)
    {
        KorvaPause(1);
        gAdState = 2;
    }
}

void KorvaInterstitialAd::viewWillAppear(const NSNotification&)
{
    // Resumes only after a pause made by viewDidDisappear, so an ordinary appearance changes
    // nothing.
    if (gAdState == 2)
    {
        KorvaPause(0);
        gAdState = 0;
    }
}
