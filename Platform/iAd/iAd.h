#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/UIKit/UIView.h"

// The platform's own advertisements. There is no ad network here: banners and interstitials never load by
// themselves; they record what they are asked (ADJournal) and tests drive their delegate messages.

enum ADAdType
{
    ADAdTypeBanner = 0,
    ADAdTypeMediumRectangle = 1
};

class ADBannerView;

class ADBannerViewDelegate
{
public:
    virtual ~ADBannerViewDelegate() = default;
    virtual void bannerViewDidLoadAd(ADBannerView* banner) {}
    virtual void bannerViewDidFailToReceiveAd(ADBannerView* banner, NSError* error) {}
    virtual bool bannerViewActionShouldBegin(ADBannerView* banner, bool willLeaveApplication) { return true; }
    virtual void bannerViewActionDidFinish(ADBannerView* banner) {}
};

// A banner is the parent's width by 50 points; a medium rectangle 300 by 250.
class ADBannerView : public UIView
{
public:
    explicit ADBannerView(int adType);
    ~ADBannerView() override;

    int adType() const { return m_AdType; }
    ADBannerViewDelegate* delegate() const { return m_Delegate; }
    void setDelegate(ADBannerViewDelegate* delegate);
    bool isBannerLoaded() const { return m_Loaded; }
    CGSize sizeThatFits(const CGSize& size) const override;

    // Test side: the banner's delegate messages.
    void DeliverLoaded();
    void DeliverFailure(const std::string& description);
    // The delegate's answer.
    bool DeliverActionShouldBegin(bool willLeaveApplication);
    void DeliverActionDidFinish();

private:
    int m_AdType;
    ADBannerViewDelegate* m_Delegate = nullptr;
    bool m_Loaded = false;
};

class ADInterstitialAd;

class ADInterstitialAdDelegate
{
public:
    virtual ~ADInterstitialAdDelegate() = default;
    virtual void interstitialAdDidLoad(ADInterstitialAd* ad) {}
    virtual void interstitialAdDidFail(ADInterstitialAd* ad, NSError* error) {}
    virtual void interstitialAdDidUnload(ADInterstitialAd* ad) {}
    virtual bool interstitialAdActionShouldBegin(ADInterstitialAd* ad, bool willLeaveApplication) { return true; }
    virtual void interstitialAdActionDidFinish(ADInterstitialAd* ad) {}
};

// An interstitial asked to present from a view controller remembers it; the test decides whether the
// presentation covers that controller's view (a full-screen presentation, which makes its view disappear) and
// when it ends.
class ADInterstitialAd : public NSObject
{
public:
    ADInterstitialAd();
    ~ADInterstitialAd() override;

    ADInterstitialAdDelegate* delegate() const { return m_Delegate; }
    void setDelegate(ADInterstitialAdDelegate* delegate);
    bool isLoaded() const { return m_Loaded; }
    // False while nothing is loaded, as here unless a test delivered a load.
    bool presentFromViewController(const std::shared_ptr<UIViewController>& controller);

    // Test side.
    void DeliverLoaded();
    void DeliverFailure(const std::string& description);
    void DeliverUnload();
    bool DeliverActionShouldBegin(bool willLeaveApplication);
    void DeliverActionDidFinish();
    // The asked-for presentation covers the controller's view (full screen) or lies over it without hiding it.
    void CoverPresentingController(bool covers);
    // The presentation ends (the user closed the ad).
    void EndPresentation();
    // The controller last asked to present from.
    UIViewController* presentingController() const { return m_Presenting.lock().get(); }
    // Interstitials alive.
    static int LiveCount();

private:
    ADInterstitialAdDelegate* m_Delegate = nullptr;
    std::weak_ptr<UIViewController> m_Presenting;
    std::shared_ptr<UIViewController> m_AdController;
    bool m_Loaded = false;
};

// What the ad layer was asked, one line each ("ADBannerView new 0", "ADInterstitialAd present", …).
std::vector<std::string> ADJournal();
void ADClearJournal();
