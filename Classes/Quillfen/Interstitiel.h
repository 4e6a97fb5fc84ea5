#pragma once

// The maker's cross-promotion: fetches the promotion list, chooses the first entry that is due and counts its
// showings in the user defaults.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Foundation/NSCollections.h"
#include "Platform/StoreKit/SKStoreProductViewController.h"
#include "Platform/UIKit/UIControls.h"
#include "Platform/UIKit/UIView.h"

class NSUserDefaults;

class Interstitiel;

class InterstitielDelegate
{
public:
    virtual ~InterstitielDelegate() = default;
    virtual void interstitielDidLoad(Interstitiel* interstitial) = 0;
};

class AdWebViewController;

class Interstitiel : public UIView, public SKStoreProductViewControllerDelegate
{
public:
    // Where the list comes from: the bundle's information dictionary keys "QuillfenServerAddress" (e.g.
    // "https://promo.example"; empty: nothing is fetched) and "QuillfenAppName" (the `app` query value).
    struct Settings
    {
        std::string server;
        std::string app;
    };
    static Settings SettingsFromBundle();

    // The list address for the device type: server, the phone or tablet path, "?app=" and the app name
    // percent-escaped.
    static std::string ListAddress(const Settings& settings, bool tablet);
    // Only HTTPS addresses are fetched (the list decides which links, store items and pictures the app opens and
    // shows); plain HTTP only to a loopback host, for tests.
    static bool IsAllowedAddress(const std::string& address);

    // Steps 3 to 5 of the choice over a fetched list: the state of the chosen entry as stored (a new entry is stored
    // with "Display" "1", a stored one gets its count raised), the defaults synchronized after the write; null when
    // nothing is due or the list cannot be read further. canOpenURL tells whether a promoted app is installed.
    static std::shared_ptr<NSDictionary> ChooseEntry(const std::string& list, NSUserDefaults& defaults,
                                                     const std::function<bool(const std::string&)>& canOpenURL);

    // The picture's scale: 2 on a tablet or on a phone at most 320 points wide, else its pixel width over the
    // screen's width less 25 points (so that it spans the screen less 25 points).
    static CGFloat PictureScale(bool tablet, CGFloat screenWidth, int picturePixelWidth);
    // Where the views go in a container of the given size: the picture centred at its size in points, the validate
    // mark 5 points inside its bottom-right corner and the close button inside its bottom-left corner, coordinates
    // truncated; with clampToBottom (the first layout, not a re-layout) a mark or button that would pass the
    // container's bottom is moved up to 5 points above it.
    struct Layout
    {
        CGRect picture;
        CGRect mark;
        CGRect close;
    };
    static Layout ComputeLayout(const CGSize& container, const CGSize& picture, const CGSize& mark,
                                const CGSize& closeButton, bool clampToBottom);

    // Keeps the standard user defaults; does not start anything (see StartFetching).
    explicit Interstitiel(const CGRect& frame);
    // A store sheet still up forgets this delegate.
    ~Interstitiel() override;

    InterstitielDelegate* delegate() const { return m_Delegate; }
    void setDelegate(InterstitielDelegate* delegate) { m_Delegate = delegate; }

    // createAdBkg on a background thread ("KorvaCrossPromo"), which holds the interstitial until it hands its work
    // to the main queue.
    void StartFetching();
    void createAd() { StartFetching(); }
    // Joins every background thread started so far; the shell calls it before the engine's memory goes.
    static void FinishBackgroundThreads();
    // chooseAd, then displaySite when an entry was chosen (on the calling thread: a background one).
    bool createAdBkg();
    // The choice: reachability, the list download (allowed addresses only) and ChooseEntry; true when an entry was
    // chosen (openAd set, its state in adDico).
    bool chooseAd();
    // With an entry chosen, displaySite again on a background thread; true then.
    bool hasAd();
    bool openAd() const { return m_OpenAd; }
    std::shared_ptr<NSDictionary> adDico() const;

    // Downloads and decodes the entry's picture (allowed addresses only; PNG or JPEG) on the calling thread, then
    // builds and shows the views on the main queue and calls the delegate there.
    void displaySite();
    // Main thread: the views for the picture (null: an empty picture button), faded in over 0.5 s, the spinner, then
    // the delegate's interstitielDidLoad.
    void BuildViews(const std::shared_ptr<UIImage>& picture);
    // Lays the views out again for the frame, without the bottom clamp.
    void updateView(const CGRect& frame);
    // A tap on the picture: the store sheet for the entry's store item, the system for its link when there is no
    // sheet, or the in-app web view of the link when it has no store item.
    void tapAd();
    void productViewControllerDidFinish(SKStoreProductViewController* controller) override;
    // Fades out over 0.5 s, then removeAd.
    void goBack();
    void removeAd() { removeFromSuperview(); }
    UIViewController* viewController() const { return nearestViewController(); }

    UIView* generalView() const { return m_GeneralView.get(); }
    UIView* bgdview() const { return m_Bgdview.get(); }
    UIButton* adButton() const { return m_AdButton.get(); }
    UIImageView* imgValidate() const { return m_ImgValidate.get(); }
    UIButton* closeButton() const { return m_CloseButton.get(); }
    UIActivityIndicatorView* loadingAlert() const { return m_LoadingAlert.get(); }
    // The web view opened by the last tap, null when none.
    AdWebViewController* webView() const { return m_WebView.get(); }

private:
    NSUserDefaults* m_StandardUserDefaults;
    InterstitielDelegate* m_Delegate = nullptr;
    mutable std::mutex m_Mutex;
    std::shared_ptr<NSDictionary> m_AdDico;
    std::atomic<bool> m_OpenAd{false};
    std::shared_ptr<UIView> m_GeneralView;
    std::shared_ptr<UIView> m_Bgdview;
    std::shared_ptr<UIButton> m_AdButton;
    std::shared_ptr<UIImageView> m_ImgValidate;
    std::shared_ptr<UIButton> m_CloseButton;
    std::shared_ptr<UIActivityIndicatorView> m_LoadingAlert;
    std::shared_ptr<AdWebViewController> m_WebView;
    std::weak_ptr<SKStoreProductViewController> m_Sheet;
};
