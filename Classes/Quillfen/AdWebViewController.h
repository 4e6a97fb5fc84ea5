#pragma once

// The in-app web view of a promoted link: a web view over a toolbar (back, next, stop), a spinner while pages load,
// and store links met while browsing turned into the store's product sheet.
#include <map>
#include <memory>
#include <string>

#include "Platform/StoreKit/SKStoreProductViewController.h"
#include "Platform/UIKit/UIControls.h"

class AdWebViewController : public UIView, public UIWebViewDelegate, public SKStoreProductViewControllerDelegate
{
public:
    // The layout for the frame: web view, toolbar with its items (back and next disabled), spinner.
    explicit AdWebViewController(const CGRect& frame);
    ~AdWebViewController() override;

    const std::shared_ptr<NSURLRequest>& therequest() const { return m_Request; }
    void setTherequest(std::shared_ptr<NSURLRequest> request) { m_Request = std::move(request); }
    const std::shared_ptr<UIWebView>& theWebView() const { return m_WebView; }
    void setTheWebView(std::shared_ptr<UIWebView> webView) { m_WebView = std::move(webView); }
    const std::shared_ptr<UIBarButtonItem>& backButton() const { return m_BackButton; }
    void setBackButton(std::shared_ptr<UIBarButtonItem> item) { m_BackButton = std::move(item); }
    const std::shared_ptr<UIBarButtonItem>& nextButton() const { return m_NextButton; }
    void setNextButton(std::shared_ptr<UIBarButtonItem> item) { m_NextButton = std::move(item); }

    // The newest instance's toolbar and spinner.
    static UIToolbar* toolbar();
    static UIActivityIndicatorView* loadingAlert();

    // Makes this view the web view's delegate and loads the request.
    void displaySite();
    void pageBack();
    void pageNext();
    void refresh() {}
    void changeSize(const CGRect& frame);
    // Lets go of the web view and leaves the superview.
    void goBack();

    void webViewDidStartLoad(UIWebView* webView) override;
    void webViewDidFinishLoad(UIWebView* webView) override;
    // Store links go to the product sheet (or the system) and are not loaded; others load.
    bool shouldStartLoadWithRequest(UIWebView* webView, const NSURLRequest& request, int navigationType) override;

    // The sheet for the item when the class exists (loaded on a background thread), else the system opens the URL.
    void presentAppStoreForID(long long item, UIView* view, SKStoreProductViewControllerDelegate* delegate,
                              const std::string& url);
    void productViewControllerDidFinish(SKStoreProductViewController* controller) override;
    UIViewController* viewController() const { return nearestViewController(); }
    bool shouldAutorotateToInterfaceOrientation(int) const { return true; }
    void viewDidUnload() {}

private:
    void ApplyLayout(const CGSize& size);

    std::shared_ptr<NSURLRequest> m_Request;
    std::shared_ptr<UIWebView> m_WebView;
    std::shared_ptr<UIBarButtonItem> m_BackButton;
    std::shared_ptr<UIBarButtonItem> m_NextButton;
    std::shared_ptr<UIToolbar> m_Toolbar;
    std::shared_ptr<UIActivityIndicatorView> m_Spinner;
    std::weak_ptr<SKStoreProductViewController> m_Sheet;
};

namespace Quillfen
{
// On a background thread ("KorvaCrossPromo") holding the owner: loads the product; on the main queue, presents the
// sheet from the owner's view controller, or on failure calls failed and opens the URL in the system.
void LoadStoreSheetInBackground(const std::shared_ptr<UIView>& owner,
                                const std::shared_ptr<SKStoreProductViewController>& sheet,
                                const std::map<std::string, long long>& parameters, const std::string& url,
                                std::function<void()> failed);
// Waits for the loader threads started so far (clean-up, tests); the main queue's blocks they queued stay queued.
void WaitForStoreSheetLoaders();
}
