#pragma once

#include <memory>

#include "Classes/UI/KorvaViewControllerBase.h"
#include "Platform/UIKit/UIImage.h"

class UIView;
class UIWindow;

// The splash: from the end of launching until the first game frame the window shows the launch image that fits
// the device, its screen and orientation (or the "LaunchScreen" interface file), with an optional activity
// indicator centred over it. Its own controller rotates within the orientations the application declares.
class SplashScreen : public UIImageView
{
public:
    explicit SplashScreen(const CGRect& frame) : UIImageView(frame) {}

    static SplashScreen* Instance();

    // Shows the interface file, or the launch image, for the engine orientation.
    void updateOrientation(int orientation);
    // The interface file's view, else the image view, takes the splash's bounds.
    void layoutSubviews() override;

    std::shared_ptr<UIImageView> m_ImageView;
    std::shared_ptr<UIView> m_XibView;
};

class SplashScreenController : public KorvaViewControllerBase
{
public:
    // Installs the splash's own rotation handling into this class.
    SplashScreenController();

    static SplashScreenController* Instance();

    bool shouldAutorotate() const override { return true; }
    // 2, 4, 8 and 16 for the declared portrait, upside-down, engine landscape-left and landscape-right.
    unsigned supportedInterfaceOrientations() const override;

    // Reads the declared orientations, makes the splash view, puts it in the window as this controller's view
    // and shows the picture.
    void create(UIWindow* window);
};

class ActivityIndicator : public UIActivityIndicatorView
{
public:
    explicit ActivityIndicator(int style) : UIActivityIndicatorView(style) {}

    // Centred in the parent's bounds.
    void layoutSubviews() override;

    std::shared_ptr<UIView> _parent;
};

// Set by create:.
extern bool _canRotateToPortrait;
extern bool _canRotateToPortraitUpsideDown;
extern bool _canRotateToLandscapeLeft;
extern bool _canRotateToLandscapeRight;
extern bool _isOrientable;
extern bool _usesLaunchscreen;
extern bool _nonOrientableDefaultOrientation;

// The launch image's resource name for an engine orientation under the flags above, on a screen of that size in
// points and scale, a tablet or not, on a system of version 7 or later or not.
std::string SplashLaunchImageName(int orientation, const CGSize& screen, CGFloat scale, bool tablet, bool ios70);

void ShowSplashScreen(UIWindow* window);
void HideSplashScreen();
// No indicator for a negative style; parent null: the splash view.
void ShowActivityIndicator(UIView* parent, int style);
void HideActivityIndicator();
ActivityIndicator* GetActivityIndicator();
