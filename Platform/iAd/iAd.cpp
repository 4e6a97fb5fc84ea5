/*
 * Keeps a shared journal of how banners and interstitials are created, deleted, given delegates
 * and asked to present, and passes simulated ad events on to their delegates. Load, failure and
 * unload events change the loaded flag before the delegate hears of them, so a delegate that asks
 * back sees the new state. Presenting takes separate steps: presentFromViewController only
 * remembers the controller, CoverPresentingController puts a placeholder controller over it, and
 * EndPresentation dismisses that.
 */
#include "Platform/iAd/iAd.h"

#include <mutex>

namespace
{
std::mutex gADMutex;
std::vector<std::string> gADJournal;
int gADLiveInterstitials = 0;

void ADRecord(const std::string& line)
{
    std::lock_guard<std::mutex> lock(gADMutex);
    gADJournal.push_back(line);
}
}

std::vector<std::string> ADJournal()
{
    // The copy is made under the lock, so the caller can walk it while other threads go on
    // recording.
    std::lock_guard<std::mutex> lock(gADMutex);
    return gADJournal;
}

void ADClearJournal()
{
    std::lock_guard<std::mutex> lock(gADMutex);
    gADJournal.clear();
}

ADBannerView::ADBannerView(int adType) : UIView(CGRectMake(0, 0, 0, 0)), m_AdType(adType)
{
    ADRecord("ADBannerView new " + std::to_string(adType));
}

ADBannerView::~ADBannerView()
{
    ADRecord("ADBannerView delete");
}

void ADBannerView::setDelegate(ADBannerViewDelegate* delegate)
{
    m_Delegate = delegate;
    ADRecord(delegate != nullptr ? "ADBannerView delegate" : "ADBannerView delegate none");
}

CGSize ADBannerView::sizeThatFits(const CGSize& size) const
{
    // Only the offered width matters, and only to a banner: 320 by 480 gives 320 by 50.
    return m_AdType == ADAdTypeMediumRectangle ? CGSizeMake(300, 250) : CGSizeMake(size.width, 50);
}

void ADBannerView::DeliverLoaded()
{
    m_Loaded = true;
    if (m_Delegate != nullptr)
        m_Delegate->bannerViewDidLoadAd(this);
}

void ADBannerView::DeliverFailure(const std::string& description)
{
    m_Loaded = false;
    // The error lives on the stack, so a delegate must not keep the pointer after the call
    // returns.
    NSError error(1, description);
    if (m_Delegate != nullptr)
        m_Delegate->bannerViewDidFailToReceiveAd(this, &error);
}

bool ADBannerView::DeliverActionShouldBegin(bool willLeaveApplication)
{
    // With no delegate to object, the action is allowed.
    return m_Delegate == nullptr || m_Delegate->bannerViewActionShouldBegin(this, willLeaveApplication);
}

void ADBannerView::DeliverActionDidFinish()
{
    if (m_Delegate != nullptr)
        m_Delegate->bannerViewActionDidFinish(this);
}

ADInterstitialAd::ADInterstitialAd()
{
    ++gADLiveInterstitials;
    ADRecord("ADInterstitialAd new");
}

ADInterstitialAd::~ADInterstitialAd()
{
    --gADLiveInterstitials;
    ADRecord("ADInterstitialAd delete");
}

int ADInterstitialAd::LiveCount()
{
    return gADLiveInterstitials;
}

void ADInterstitialAd::setDelegate(ADInterstitialAdDelegate* delegate)
{
    m_Delegate = delegate;
    ADRecord(delegate != nullptr ? "ADInterstitialAd delegate" : "ADInterstitialAd delegate none");
}

bool ADInterstitialAd::presentFromViewController(const std::shared_ptr<UIViewController>& controller)
{
    ADRecord(std::string("ADInterstitialAd present") + (m_Loaded ? "" : " (not loaded)"));
    // Remembered even when nothing is loaded and the answer is false. The reference is weak, so
    // the ad does not keep the controller alive.
    m_Presenting = controller;
    return m_Loaded;
}

void ADInterstitialAd::DeliverLoaded()
{
    m_Loaded = true;
    if (m_Delegate != nullptr)
        m_Delegate->interstitialAdDidLoad(this);
}

void ADInterstitialAd::DeliverFailure(const std::string& description)
{
    m_Loaded = false;
    NSError error(1, description);
    if (m_Delegate != nullptr)
        m_Delegate->interstitialAdDidFail(this, &error);
}

void ADInterstitialAd::DeliverUnload()
{
    m_Loaded = false;
    if (m_Delegate != nullptr)
        m_Delegate->interstitialAdDidUnload(this);
}

bool ADInterstitialAd::DeliverActionShouldBegin(bool willLeaveApplication)
{
    return m_Delegate == nullptr || m_Delegate->interstitialAdActionShouldBegin(this, willLeaveApplication);
}

void ADInterstitialAd::DeliverActionDidFinish()
{
    if (m_Delegate != nullptr)
        m_Delegate->interstitialAdActionDidFinish(this);
}

void ADInterstitialAd::CoverPresentingController(bool covers)
{
    std::shared_ptr<UIViewController> presenting = m_Presenting.lock();
    // Does nothing if the controller is gone or was never given, or if a placeholder is already
    // up.
    if (presenting == nullptr || m_AdController != nullptr)
        return;
    m_AdController = std::make_shared<UIViewController>();
    // The placeholder takes the size of the view it covers, or an empty rectangle when there is
    // none.
    m_AdController->setView(std::make_shared<UIView>(presenting->view() != nullptr ? presenting->view()->bounds() : CGRect()));
    m_AdController->setModalPresentationStyle(covers ? UIModalPresentationFullScreen : UIModalPresentationOverFullScreen);
    presenting->presentViewController(m_AdController);
}

void ADInterstitialAd::EndPresentation()
{
    if (m_AdController == nullptr)
        return;
    std::shared_ptr<UIViewController> controller = m_AdController;
    // Cleared before the dismissal, so a nested EndPresentation returns at once; the local pointer
    // keeps the controller alive until the call is done.
    m_AdController.reset();
    controller->dismissViewController();
}
