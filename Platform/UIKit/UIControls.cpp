/*
 * Plays button taps and web navigation without drawing or fetching anything. A load waits in
 * m_Loading until FinishLoad completes it, and m_LoadingFromHistory tells FinishLoad whether the
 * page is already in m_History. Start and finish callbacks come after the state is updated.
 */
#include "Platform/UIKit/UIControls.h"

void UIButton::sendTouchUpInside()
{
    UIKitCheckMainThread("sendTouchUpInside");
    if (m_Action)
    {
        // The action may remove the button: keep it alive until the action returns.
        std::function<void()> action = m_Action;
        action();
    }
}

std::string UIRequestAddress(const NSURLRequest& request)
{
    return request.URL() != nullptr ? request.URL()->absoluteString() : std::string();
}

void UIWebView::loadRequest(const NSURLRequest& request)
{
    UIKitCheckMainThread("loadRequest");
    if (m_Delegate != nullptr && !m_Delegate->shouldStartLoadWithRequest(this, request, 5))
        return;
    m_Requests.push_back(UIRequestAddress(request));
    m_Loading = UIRequestAddress(request);
    // This load replaces any pending one, so a flag left set by goBack or goForward must be
    // cleared, or FinishLoad would not add the page.
    m_LoadingFromHistory = false;
    if (m_Delegate != nullptr)
        m_Delegate->webViewDidStartLoad(this);
}

void UIWebView::FollowLink(const std::string& url)
{
    std::shared_ptr<NSMutableURLRequest> request = NSMutableURLRequest::requestWithURL(std::make_shared<NSURL>(url));
    if (m_Delegate != nullptr && !m_Delegate->shouldStartLoadWithRequest(this, *request, 0))
        return;
    m_Requests.push_back(url);
    m_Loading = url;
    m_LoadingFromHistory = false;
    if (m_Delegate != nullptr)
        m_Delegate->webViewDidStartLoad(this);
}

void UIWebView::goBack()
{
    if (!canGoBack())
        return;
    // The position moves at once, before the load finishes, and the delegate is not asked for
    // permission.
    --m_Current;
    m_Loading = m_History[m_Current];
    m_LoadingFromHistory = true;
    if (m_Delegate != nullptr)
        m_Delegate->webViewDidStartLoad(this);
}

void UIWebView::goForward()
{
    if (!canGoForward())
        return;
    ++m_Current;
    m_Loading = m_History[m_Current];
    m_LoadingFromHistory = true;
    if (m_Delegate != nullptr)
        m_Delegate->webViewDidStartLoad(this);
}

void UIWebView::FinishLoad()
{
    if (m_Loading.empty())
        return;
    if (!m_LoadingFromHistory)
    {
        // With pages A, B, C and m_Current 1, loading D keeps two pages and gives A, B, D with
        // m_Current 2. On an empty history the resize would insert a blank page.
        if (!m_History.empty())
            m_History.resize(m_Current + 1);
        m_History.push_back(m_Loading);
        m_Current = m_History.size() - 1;
    }
    m_Loading.clear();
    m_LoadingFromHistory = false;
    if (m_Delegate != nullptr)
        m_Delegate->webViewDidFinishLoad(this);
}
