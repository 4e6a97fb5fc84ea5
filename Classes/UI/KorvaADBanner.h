#pragma once

#include <memory>

#include "Classes/PluginBase/KorvaViewControllerListener.h"
#include "Platform/iAd/iAd.h"

// The platform's banner over a parent view, at a layout place or at a centre the caller chose; off-screen below
// the parent while it does not show.
//
// Layout code: -1 manual (the centre from positionForUserLayout, except that a standard banner is always centred
// horizontally); otherwise bits 0-1 the vertical and bits 2-3 the horizontal place: 0 top/left, 1 bottom/right,
// 2 centre, 3 the manual coordinate. A standard banner (ad type 0) uses bit 0 only and is centred horizontally.
class KorvaADBanner : public KorvaViewControllerListener, public ADBannerViewDelegate
{
public:
    KorvaADBanner(const std::shared_ptr<UIView>& parent, int layout, int adType = ADAdTypeBanner);
    ~KorvaADBanner() override;

    ADBannerView* view() const { return _view.get(); }
    bool adVisible() const { return _showingBanner; }

    void layoutBanner(int layout);
    void positionForUserLayout(const CGPoint& center);
    void showBanner(bool show);

    void bannerViewDidLoadAd(ADBannerView* banner) override;
    void bannerViewDidFailToReceiveAd(ADBannerView* banner, NSError* error) override;
    bool bannerViewActionShouldBegin(ADBannerView* banner, bool willLeaveApplication) override;
    void bannerViewActionDidFinish(ADBannerView* banner) override;

    bool answersViewController(ViewControllerMethod method) const override;
    void interfaceWillChangeOrientation(const NSNotification& notification) override;
    void interfaceDidChangeOrientation(const NSNotification& notification) override;

private:
    void layoutBannerImpl();

    std::shared_ptr<ADBannerView> _view;
    CGPoint _userLayoutCenter;
    int32_t _bannerLayout = 0;
    bool _showingBanner = false;
};

// The engine's state around an interstitial: 0 idle, 1 asked to show, 2 the engine paused for it.
extern int gAdState;

// The platform's full-screen interstitial, shown from a view controller and reloaded after use when asked. The
// engine is paused exactly while the interstitial covers the engine's view.
class KorvaInterstitialAd : public KorvaViewControllerListener, public ADInterstitialAdDelegate
{
public:
    KorvaInterstitialAd(const std::shared_ptr<UIViewController>& controller, bool autoReload);
    ~KorvaInterstitialAd() override;

    ADInterstitialAd* interstitial() const { return _view.get(); }

    void show();
    void unloadAD();
    void reloadAD();

    void interstitialAdDidLoad(ADInterstitialAd* ad) override;
    void interstitialAdDidFail(ADInterstitialAd* ad, NSError* error) override;
    void interstitialAdDidUnload(ADInterstitialAd* ad) override;
    bool interstitialAdActionShouldBegin(ADInterstitialAd* ad, bool willLeaveApplication) override;
    void interstitialAdActionDidFinish(ADInterstitialAd* ad) override;

    bool answersViewController(ViewControllerMethod method) const override;
    void viewDidDisappear(const NSNotification& notification) override;
    void viewWillAppear(const NSNotification& notification) override;

private:
    std::shared_ptr<ADInterstitialAd> _view;
    std::shared_ptr<UIViewController> _presentController;
    bool _autoReload = false;
};
