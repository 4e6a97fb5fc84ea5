/*
 * Shows a launch image or launch-screen layout over the window, and separately an activity
 * indicator. Creating the controller reads the supported orientations and the device into
 * file-level flags, which then decide the image name, the supported mask and the treatment of
 * rotation. Where the splash is orientable, a turn picks a new image; otherwise the view is put
 * back to a fixed orientation. View, controller and indicator live in globals from the show call
 * to the matching hide call, and the rotation handlers check whether the view is already gone.
 */
#include "Classes/UI/SplashScreen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Classes/Korva/KorvaInterface.h"
#include "Classes/Korva/KorvaShellInterface.h"
#include "Classes/UI/OrientationSupport.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/UIKit/UIScreen.h"

// These flags use the engine's landscape names, so "left" here is the platform's landscape right.
// create fills them from the information dictionary and may then clear some, so they can allow
// less than the dictionary lists.
bool _canRotateToPortrait = false;
bool _canRotateToPortraitUpsideDown = false;
bool _canRotateToLandscapeLeft = false;
bool _canRotateToLandscapeRight = false;
// True on tablets and on screens with a side of 736 points.
bool _isOrientable = false;
bool _usesLaunchscreen = false;
// True when a launch screen is used and neither portrait orientation is supported; the fixed
// orientation is then 3 instead of 1.
bool _nonOrientableDefaultOrientation = false;

namespace
{
std::shared_ptr<SplashScreen> gSplashView;
std::shared_ptr<SplashScreenController> gSplashController;
std::shared_ptr<ActivityIndicator> gActivityIndicator;

bool SplashIsTablet()
{
    return UIDevice::currentDevice()->userInterfaceIdiom() != UIUserInterfaceIdiomPhone;
}

bool SplashSystemAtLeast(double version)
{
    // Compares numbers, not text, so "10.2" ranks above 8.0. atof stops at the second point:
    // "8.1.3" reads as 8.1.
    return std::atof(UIDevice::currentDevice()->systemVersion().c_str()) >= version;
}

const char* SplashScalePart(CGFloat scale)
{
    if (scale <= 1)
        return "";
    return scale <= 2 ? "@2x" : "@3x";
}

void SplashTurnToFixedOrientation(UIViewController* controller)
{
    if (gSplashView != nullptr)
        OrientView(controller, gSplashView.get(), _nonOrientableDefaultOrientation ? 3 : 1);
}

void SplashWillRotate(UIViewController* self, int toOrientation, double duration)
{
    // A splash that is not orientable keeps its image here and is turned back in SplashDidRotate.
    if (_isOrientable && gSplashView != nullptr)
        gSplashView->updateOrientation(ConvertToKorvaScreenOrientation(toOrientation));
    self->UIViewController::willRotateToInterfaceOrientation(toOrientation, duration);
}

void SplashDidRotate(UIViewController* self, int fromOrientation)
{
    if (!_isOrientable)
        SplashTurnToFixedOrientation(self);
    self->UIViewController::didRotateFromInterfaceOrientation(fromOrientation);
}

void SplashViewWillTransition(UIViewController* self, const CGSize& size, UIViewControllerTransitionCoordinator* coordinator)
{
    // The target orientation is derived from the current one and the coordinator's rotation, so
    // the new image can be in place before the turn is animated.
    const int turned = OrientationAfterTransform(ConvertToKorvaScreenOrientation(self->interfaceOrientation()),
                                                 coordinator->targetTransform());
    if (_isOrientable && gSplashView != nullptr)
        gSplashView->updateOrientation(turned);
    coordinator->animateAlongsideTransition([]() {}, [self]() {
        if (!_isOrientable && gSplashView != nullptr)
            OrientView(self, gSplashView.get(), 1);
    });
    self->UIViewController::viewWillTransitionToSize(size, coordinator);
}

void SplashFreeSubviews(UIView* view)
{
    // The list is copied because removing a subview changes the parent's list during the loop.
    const std::vector<std::shared_ptr<UIView>> subviews = view->subviews();
    for (const std::shared_ptr<UIView>& subview : subviews)
        subview->removeFromSuperview();
}
}

// Builds the name from version, orientation, height and scale parts. An orientable phone with a
// 736-point side, at orientation 3, scale 3, with landscape supported, gives
// "LaunchImage-800-Landscape-736h@3x". A tablet in supported portrait at scale 2 with ios70 set
// gives "LaunchImage-700-Portrait@2x~ipad".
std::string SplashLaunchImageName(int orientation, const CGSize& screen, CGFloat scale, bool tablet, bool ios70)
{
    const char* suffix = "";
    if (_isOrientable)
    {
        const bool portrait = _canRotateToPortrait || _canRotateToPortraitUpsideDown;
        // An orientation the application does not support falls back to one it does: 3 with
        // portrait alone gives "-Portrait". Orientation 0 takes portrait first as well.
        const bool landscape = _canRotateToLandscapeLeft || _canRotateToLandscapeRight;
        if ((orientation == 1 || orientation == 2) && portrait)
            suffix = "-Portrait";
        else if ((orientation == 3 || orientation == 4) && landscape)
            suffix = "-Landscape";
        else
            suffix = portrait ? "-Portrait" : "-Landscape";
    }
    char name[128];
    if (tablet)
    {
        std::snprintf(name, sizeof(name), "LaunchImage%s%s%s~ipad", ios70 ? "-700" : "", suffix,
                      scale > 1 ? "@2x" : "");
        return name;
    }
    const CGFloat s = std::min<CGFloat>(scale, 3);
    const char* version = ios70 ? "-700" : "";
    const char* height = "";
    const char* scalePart = SplashScalePart(s);
    const CGFloat w = screen.width, h = screen.height;
    // Both sides are tested because the size may be given in either orientation.
    if (h == 568 || w == 568)
        height = "-568h";
    else if (h == 667 || w == 667)
    {
        version = "-800";
        height = "-667h";
        // The 667 image is named with "@2x" even when the screen's scale is 3.
        scalePart = s > 2 ? "@2x" : SplashScalePart(s);
    }
    else if (h == 736 || w == 736)
    {
        version = "-800";
        height = "-736h";
    }
    std::snprintf(name, sizeof(name), "LaunchImage%s%s%s%s", version, suffix, height, scalePart);
    return name;
}

SplashScreen* SplashScreen::Instance()
{
    return gSplashView.get();
}

void SplashScreen::updateOrientation(int orientation)
{
    if (_usesLaunchscreen)
    {
        // The layout is loaded once and serves all orientations, so later calls return without
        // work. If loading gave no views, the next call tries again.
        if (m_XibView == nullptr)
        {
            const std::vector<std::shared_ptr<UIView>> views = UILoadInterfaceFile(NSBundle::mainBundle(), "LaunchScreen");
            if (!views.empty())
            {
                m_XibView = views.front();
                addSubview(m_XibView);
            }
        }
        return;
    }
    UIScreen* screen = UIScreen::mainScreen();
    const std::string name = SplashLaunchImageName(orientation, screen->bounds().size, screen->scale(), SplashIsTablet(),
                                                   SplashSystemAtLeast(7.0));
    const std::string path = NSBundle::mainBundle()->pathForResource(name, "png");
    // A missing picture leaves a null image; the image view is still created, or has its old
    // picture replaced.
    std::shared_ptr<UIImage> image = path.empty() ? nullptr : UIImage::imageWithContentsOfFile(path);
    if (m_ImageView != nullptr)
        m_ImageView->setImage(std::move(image));
    else
    {
        m_ImageView = std::make_shared<UIImageView>(std::move(image));
        addSubview(m_ImageView);
    }
    // The pair forces layout now, so the view just added or updated fills the bounds at once.
    setNeedsLayout();
    layoutIfNeeded();
}

void SplashScreen::layoutSubviews()
{
    if (m_XibView != nullptr)
        m_XibView->setFrame(bounds());
    else if (m_ImageView != nullptr)
        m_ImageView->setFrame(bounds());
}

SplashScreenController::SplashScreenController()
{
    // Uses this class's own table entry, so the splash handlers do not replace the default
    // handling of other controllers.
    AddViewControllerRotationHandling(UIViewController::RotationMethodsOfClass<SplashScreenController>(), SplashWillRotate,
                                      SplashDidRotate, SplashViewWillTransition);
}

SplashScreenController* SplashScreenController::Instance()
{
    return gSplashController.get();
}

// Each amount is 1 shifted by the platform orientation number and is added at most once, so the
// sum is a bit mask: portrait with landscape left gives 2 + 8 = 10.
unsigned SplashScreenController::supportedInterfaceOrientations() const
{
    unsigned mask = 0;
    if (_canRotateToPortrait)
        mask += 2;
    if (_canRotateToPortraitUpsideDown)
        mask += 4;
    if (_canRotateToLandscapeLeft)
        mask += 8;
    if (_canRotateToLandscapeRight)
        mask += 16;
    return mask;
}

// Reads the flags, builds the view, attaches it and orients it, in that order. gSplashController
// must already hold this object, because it is what the window gets as its root controller.
void SplashScreenController::create(UIWindow* window)
{
    // The flags outlive a splash, so values from an earlier one have to be cleared first.
    _canRotateToPortrait = _canRotateToPortraitUpsideDown = _canRotateToLandscapeLeft = _canRotateToLandscapeRight = false;
    if (const NSArray* list =
            NSBundle::mainBundle()->infoDictionary()->objectOfClassForKey<NSArray>("UISupportedInterfaceOrientations"))
    {
        for (const NSObjectRef& entry : list->allObjects())
        {
            const NSString* text = dynamic_cast<const NSString*>(entry.get());
            // Entries that are not strings are skipped; unknown names match no branch below and
            // change nothing.
            if (text == nullptr)
                continue;
            const char* value = text->UTF8String();
            if (std::strcmp(value, "UIInterfaceOrientationPortrait") == 0)
                _canRotateToPortrait = true;
            else if (std::strcmp(value, "UIInterfaceOrientationPortraitUpsideDown") == 0)
                _canRotateToPortraitUpsideDown = true;
            else if (std::strcmp(value, "UIInterfaceOrientationLandscapeRight") == 0)
                _canRotateToLandscapeLeft = true;
            else if (std::strcmp(value, "UIInterfaceOrientationLandscapeLeft") == 0)
                _canRotateToLandscapeRight = true;
        }
    }

    UIScreen* screen = UIScreen::mainScreen();
    const CGSize bounds = screen->bounds().size;
    const bool tablet = SplashIsTablet();
    _isOrientable = tablet || bounds.width == 736 || bounds.height == 736;
    _usesLaunchscreen = false;
    // A launch screen needs system 8 or later, the exact name "LaunchScreen" and a device that is
    // not a tablet; otherwise launch images are used.
    if (SplashSystemAtLeast(8.0))
    {
        const char* xib = KorvaGetLaunchScreenXib();
        if (xib != nullptr && std::strcmp(xib, "LaunchScreen") == 0)
            _usesLaunchscreen = !tablet;
    }
    _nonOrientableDefaultOrientation = _usesLaunchscreen && !_canRotateToPortrait && !_canRotateToPortraitUpsideDown;

    gSplashView = std::make_shared<SplashScreen>(screen->bounds());
    gSplashView->setContentScaleFactor(screen->scale());
    // An orientable view resizes with its parent. A fixed one that supports portrait gives up
    // landscape, so the supported mask agrees with the orientation it is held at.
    if (_isOrientable)
        gSplashView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    else if (_canRotateToPortrait || _canRotateToPortraitUpsideDown)
        _canRotateToLandscapeLeft = _canRotateToLandscapeRight = false;
    // With both landscapes and no portrait on a fixed phone, this leaves a mask of 8, which
    // matches fixed orientation 3.
    if (_usesLaunchscreen && _canRotateToLandscapeLeft)
        _canRotateToLandscapeRight = false;

    setView(gSplashView);
    setWantsFullScreenLayout(true);
    if (window != nullptr)
    {
        window->addSubview(gSplashView);
        window->setRootViewController(gSplashController);
        // Brings the splash above whatever else the window holds once the root controller is set.
        window->bringSubviewToFront(gSplashView.get());
    }

    const int orientation = ConvertToKorvaScreenOrientation(interfaceOrientation());
    gSplashView->updateOrientation(orientation);
    // The image was chosen for the interface's orientation; a fixed splash is nevertheless shown
    // at 3 or 1.
    OrientView(this, gSplashView.get(), _isOrientable ? orientation : (_nonOrientableDefaultOrientation ? 3 : 1));
}

void ActivityIndicator::layoutSubviews()
{
    if (_parent == nullptr)
        return;
    const CGRect parent = _parent->bounds();
    const CGRect own = bounds();
    // Centres the indicator in the parent's own coordinates: 20 by 20 in 320 by 480 gives the
    // origin (150, 230).
    setFrame(CGRectMake(parent.size.width / 2 - own.size.width / 2, parent.size.height / 2 - own.size.height / 2,
                        own.size.width, own.size.height));
}

void ShowSplashScreen(UIWindow* window)
{
    // The global is assigned before create runs because create passes it to the window.
    gSplashController = std::make_shared<SplashScreenController>();
    gSplashController->create(window);
}

void HideSplashScreen()
{
    if (gSplashView != nullptr)
    {
        // The view leaves the window and drops its children before the last references here go.
        // The controller is released after it, and its rotation handlers skip a null gSplashView.
        gSplashView->removeFromSuperview();
        SplashFreeSubviews(gSplashView.get());
        gSplashView->m_ImageView.reset();
        gSplashView->m_XibView.reset();
        gSplashView.reset();
    }
    gSplashController.reset();
}

void ShowActivityIndicator(UIView* parent, int style)
{
    // One indicator exists at a time: a second call is ignored until HideActivityIndicator, and a
    // negative style shows none.
    if (gActivityIndicator != nullptr || style < 0)
        return;
    gActivityIndicator = std::make_shared<ActivityIndicator>(style);
    gActivityIndicator->setContentScaleFactor(UIScreen::mainScreen()->scale());
    if (parent != nullptr)
    {
        // The parent must already be owned by a shared_ptr. The indicator keeps it alive until it
        // is hidden, since layoutSubviews reads its bounds.
        gActivityIndicator->_parent = parent->shared_from_this();
        parent->addSubview(gActivityIndicator);
    }
    gActivityIndicator->startAnimating();
    gActivityIndicator->setNeedsLayout();
    gActivityIndicator->layoutIfNeeded();
}

void HideActivityIndicator()
{
    if (gActivityIndicator == nullptr)
        return;
    gActivityIndicator->stopAnimating();
    gActivityIndicator->removeFromSuperview();
    // The parent is let go explicitly, so it is not kept alive if something else still holds the
    // indicator.
    gActivityIndicator->_parent.reset();
    gActivityIndicator.reset();
}

// Null while no indicator is shown; the pointer stays owned by the global and is not to be kept
// past HideActivityIndicator.
ActivityIndicator* GetActivityIndicator()
{
    return gActivityIndicator.get();
}
