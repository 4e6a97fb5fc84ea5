#pragma once

// Buttons and a web view stand-in (toolbars and bar items: UIKeyboard.h). Nothing is drawn: tests and hosts read the views
// and drive their actions.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/NSURLConnection.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UIView.h"

// A button showing an image; its touch-up-inside action runs when the host or a test sends it.
class UIButton : public UIView
{
public:
    explicit UIButton(const CGRect& frame) : UIView(frame) {}

    UIImage* image() const { return m_Image.get(); }
    void setImage(std::shared_ptr<UIImage> image) { m_Image = std::move(image); }
    // One touch-up-inside action; a new one replaces it.
    void setTouchUpInsideAction(std::function<void()> action) { m_Action = std::move(action); }
    bool hasTouchUpInsideAction() const { return static_cast<bool>(m_Action); }
    // A finger lifted inside the button (main thread).
    void sendTouchUpInside();

private:
    std::shared_ptr<UIImage> m_Image;
    std::function<void()> m_Action;
};

class UIWebView;

// The address of a request (empty without one).
std::string UIRequestAddress(const NSURLRequest& request);

class UIWebViewDelegate
{
public:
    virtual ~UIWebViewDelegate() = default;
    virtual bool shouldStartLoadWithRequest(UIWebView* webView, const NSURLRequest& request, int navigationType)
    {
        return true;
    }
    virtual void webViewDidStartLoad(UIWebView* webView) {}
    virtual void webViewDidFinishLoad(UIWebView* webView) {}
};

// A web view without a browser: loadRequest asks the delegate, records the request and starts the load; the page
// history moves on each finished load. Tests finish loads and follow links as a page would.
class UIWebView : public UIView
{
public:
    explicit UIWebView(const CGRect& frame) : UIView(frame) {}

    UIWebViewDelegate* delegate() const { return m_Delegate; }
    void setDelegate(UIWebViewDelegate* delegate) { m_Delegate = delegate; }
    bool scalesPageToFit() const { return m_ScalesPageToFit; }
    void setScalesPageToFit(bool scales) { m_ScalesPageToFit = scales; }

    // Refused by the delegate: nothing is recorded or started. Otherwise the delegate hears the start.
    void loadRequest(const NSURLRequest& request);
    // The requests loaded, in order.
    const std::vector<std::string>& loadedRequests() const { return m_Requests; }
    // The page being loaded (empty when none).
    const std::string& loadingURL() const { return m_Loading; }

    bool canGoBack() const { return m_Current > 0; }
    bool canGoForward() const { return m_Current + 1 < m_History.size(); }
    void goBack();
    void goForward();

    // Test side: the pending load finishes (it joins the history, cutting the forward pages), and the delegate hears
    // it. Nothing happens without a pending load.
    void FinishLoad();
    // Test side: a link of the shown page is followed (the delegate decides as for loadRequest; navigation type 0).
    void FollowLink(const std::string& url);

private:
    UIWebViewDelegate* m_Delegate = nullptr;
    bool m_ScalesPageToFit = false;
    std::vector<std::string> m_Requests;
    std::vector<std::string> m_History;
    size_t m_Current = 0;
    std::string m_Loading;
    bool m_LoadingFromHistory = false;
};
