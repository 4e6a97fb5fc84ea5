#pragma once

#include <memory>
#include <optional>

#include "Classes/Quillfen/Interstitiel.h"
#include "Platform/UIKit/UIView.h"

// Base of the shell's view controllers: rotates like the game, reads the status-bar keys of the information
// dictionary and tells plug-ins when its view appears and disappears.
class KorvaViewControllerBase : public UIViewController, public InterstitielDelegate
{
public:
    // Installs the default rotation handling into this class.
    KorvaViewControllerBase();

    bool shouldAutorotate() const override { return true; }
    // "UIStatusBarHidden" (absent: hidden), read once.
    bool prefersStatusBarHidden() const override;
    // "UIStatusBarStyle": the two black styles give the light-content style (1), anything else the default (0).
    int preferredStatusBarStyle() const override;

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // The maker's cross-promotion: an interstitial over the main screen's bounds with this controller as its
    // delegate; it fetches by itself and is added to the view only when it has loaded.
    void showQuillfenCrossSell();
    void interstitielDidLoad(Interstitiel* interstitial) override;
    Interstitiel* crossSell() const { return m_CrossSell.get(); }

private:
    std::shared_ptr<Interstitiel> m_CrossSell;
    mutable std::optional<bool> m_StatusBarHidden;
    mutable std::optional<int> m_StatusBarStyle;
};

// Rotates to whatever the engine enables; only for an engine that auto-rotates.
class KorvaDefaultViewController : public KorvaViewControllerBase
{
public:
    unsigned supportedInterfaceOrientations() const override;
};

// One platform orientation only; appearing sets it as the application's orientation.
template<int Orientation>
class KorvaFixedOrientationViewController : public KorvaViewControllerBase
{
public:
    unsigned supportedInterfaceOrientations() const override { return 1u << Orientation; }
    void viewWillAppear(bool animated) override;
};

typedef KorvaFixedOrientationViewController<1> KorvaPortraitOnlyViewController;
typedef KorvaFixedOrientationViewController<2> KorvaPortraitUpsideDownOnlyViewController;
typedef KorvaFixedOrientationViewController<4> KorvaLandscapeLeftOnlyViewController;
typedef KorvaFixedOrientationViewController<3> KorvaLandscapeRightOnlyViewController;

// Sets the rotation methods of a view-controller class: on system 8 and later with a view-will-transition
// function only that one, else will-rotate and did-rotate.
void AddViewControllerRotationHandling(UIViewControllerRotationMethods& controllerClass, UIWillRotateMethod willRotate,
                                       UIDidRotateMethod didRotate, UIViewWillTransitionMethod viewWillTransition);
// The same with the shell's default rotation handling, for other controllers that must rotate like the game.
void AddViewControllerDefaultRotationHandling(UIViewControllerRotationMethods& controllerClass);
