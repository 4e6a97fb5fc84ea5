/*
 * Shows a promoted link in a web view above a toolbar and turns store links met on the way into a
 * product sheet. displaySite becomes the web view's delegate and loads the request; after that
 * shouldStartLoadWithRequest sorts the addresses the web view asks about, and the finish callback
 * sets the back and next buttons. A store link goes through presentAppStoreForID to a loader
 * thread, which returns to the main queue to present the sheet or fall back to the system. goBack
 * drops the web view, after which the page methods do nothing.
 */
#include "Classes/Quillfen/AdWebViewController.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Classes/Quillfen/AdWebLinks.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/UIKit/UIApplication.h"

namespace
{
const CGFloat kAdWebToolbarHeight = 45;

// Replaced by each constructor. Being shared owners, these keep the last toolbar and spinner alive
// after their view has gone.
std::shared_ptr<UIToolbar> gAdWebToolbar;
std::shared_ptr<UIActivityIndicatorView> gAdWebSpinner;
}

namespace Quillfen
{
namespace
{
// The loader threads, joined before the process's statics go (and by tests); finished ones are joined as new ones
// start.
class StoreSheetLoaders
{
public:
    ~StoreSheetLoaders() { JoinAll(); }

    void Start(std::function<void()> work)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (size_t i = 0; i < m_Loaders.size();)
        {
            // The flag is set as the last step of the thread's work, so this join hardly waits. A
            // loader still running is left alone, and Start does not block on it.
            if (m_Loaders[i].done->load())
            {
                m_Loaders[i].thread.join();
                // Erasing moves the next entry into slot i, so the index advances only when
                // nothing was erased.
                m_Loaders.erase(m_Loaders.begin() + (std::ptrdiff_t)i);
            }
            else
                ++i;
        }
        // The flag is shared by the thread and its list entry, because entries change address when
        // the vector grows or erases.
        std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
        m_Loaders.push_back(Loader{std::thread([work = std::move(work), done] {
                                       work();
                                       done->store(true);
                                   }),
                                   done});
    }

    void JoinAll()
    {
        std::vector<Loader> loaders;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // The threads are taken out under the lock and joined outside it, so a Start made
            // meanwhile is not held up. A thread started after the swap is not part of this wait.
            loaders.swap(m_Loaders);
        }
        for (Loader& loader : loaders)
            loader.thread.join();
    }

private:
    struct Loader
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex m_Mutex;
    std::vector<Loader> m_Loaders;
};

StoreSheetLoaders& Loaders()
{
    // Built on first use; its destructor joins whatever loaders are left when the process's
    // statics are destroyed.
    static StoreSheetLoaders loaders;
    return loaders;
}
}

void LoadStoreSheetInBackground(const std::shared_ptr<UIView>& owner,
                                const std::shared_ptr<SKStoreProductViewController>& sheet,
                                const std::map<std::string, long long>& parameters, const std::string& url,
                                std::function<void()> failed)
{
    // What the answer needs, owned by the answer itself: it may come after the loader thread has ended. The views
    // (and the failure block, which holds views) are taken out on the main thread, so they are released there.
    struct Request
    {
        std::shared_ptr<UIView> owner;
        std::shared_ptr<SKStoreProductViewController> sheet;
        std::string url;
        std::function<void()> failed;
    };
    // One shared record serves the loader thread, the answer and the main-queue block, so the
    // views can be moved out of it once for all three.
    std::shared_ptr<Request> request = std::make_shared<Request>(Request{owner, sheet, url, std::move(failed)});
    Loaders().Start([request, parameters]() {
        pthread_setname_np(pthread_self(), "KorvaCrossPromo");
        // Held for the call: the answer's block may take the request's sheet before the call returns.
        const std::shared_ptr<SKStoreProductViewController> loader = request->sheet;
        loader->loadProductWithParameters(parameters, [request](bool loaded) {
            // The answer may come on another thread, while presenting a sheet is main-thread work,
            // so it does no more than queue this block.
            dispatch_async(dispatch_get_main_queue(), [request, loaded] {
                // The moves leave the record empty and make these locals the owners, released when
                // this block ends on the main thread.
                std::shared_ptr<UIView> owner = std::move(request->owner);
                std::shared_ptr<SKStoreProductViewController> sheet = std::move(request->sheet);
                std::function<void()> failed = std::move(request->failed);
                // An empty owner means an earlier answer has already taken the views, so a second
                // answer does nothing.
                if (owner == nullptr)
                    return;
                if (loaded)
                {
                    if (UIViewController* controller = owner->nearestViewController())
                        controller->presentViewController(sheet);
                    return;
                }
                // The caller's clean-up runs before the system is asked to open the link.
                if (failed)
                    failed();
                UIApplication::openURL(request->url);
            });
        });
    });
}

void WaitForStoreSheetLoaders()
{
    Loaders().JoinAll();
}
}

AdWebViewController::AdWebViewController(const CGRect& frame) : UIView(frame)
{
    m_WebView = std::make_shared<UIWebView>(CGRectMake(0, 0, 0, 0));
    m_WebView->setMultipleTouchEnabled(true);
    m_WebView->setScalesPageToFit(true);
    addSubview(m_WebView);

    m_Toolbar = std::make_shared<UIToolbar>(CGRectMake(0, 0, 0, 0));
    m_Toolbar->setBarStyle(0);
    m_Toolbar->setTranslucent(false);
    // The actions reach this view while it lives; the items do not keep it.
    UIView* self = this;
    auto flexible = [] { return std::make_shared<UIBarButtonItem>(UIBarButtonSystemItemFlexibleSpace, nullptr); };
    m_BackButton = std::make_shared<UIBarButtonItem>(UIImage::imageNamed("up.png"), UIBarButtonItemStylePlain,
                                                     [self] { static_cast<AdWebViewController*>(self)->pageBack(); });
    m_NextButton = std::make_shared<UIBarButtonItem>(UIImage::imageNamed("down.png"), UIBarButtonItemStylePlain,
                                                     [self] { static_cast<AdWebViewController*>(self)->pageNext(); });
    auto stop = std::make_shared<UIBarButtonItem>(UIBarButtonSystemItemStop,
                                                  [self] { static_cast<AdWebViewController*>(self)->goBack(); });
    // There is no page history yet; webViewDidFinishLoad enables the buttons when there is
    // somewhere to go.
    m_BackButton->setEnabled(false);
    m_NextButton->setEnabled(false);
    m_Toolbar->setItems(std::make_shared<NSArray>(
        std::vector<NSObjectRef>{flexible(), m_BackButton, flexible(), m_NextButton, flexible(), stop}));
    addSubview(m_Toolbar);

    m_Spinner = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleWhiteLarge);
    m_Spinner->setHidesWhenStopped(true);
    addSubview(m_Spinner);
    gAdWebToolbar = m_Toolbar;
    gAdWebSpinner = m_Spinner;
    ApplyLayout(frame.size);
}

AdWebViewController::~AdWebViewController()
{
    // theWebView hands out shared references, so the web view may outlive this object and must not
    // keep a pointer to it.
    if (m_WebView != nullptr)
        m_WebView->setDelegate(nullptr);
    // The items' actions name this view: the shared toolbar, which may outlive it, drops them.
    if (m_Toolbar != nullptr)
        m_Toolbar->setItems(nullptr);
    // The sheet's delegate is cleared only if it is still this view, since presentAppStoreForID
    // lets the caller name another.
    if (std::shared_ptr<SKStoreProductViewController> sheet = m_Sheet.lock())
        if (sheet->delegate() == this)
            sheet->setDelegate(nullptr);
}

UIToolbar* AdWebViewController::toolbar()
{
    return gAdWebToolbar.get();
}

UIActivityIndicatorView* AdWebViewController::loadingAlert()
{
    return gAdWebSpinner.get();
}

void AdWebViewController::ApplyLayout(const CGSize& size)
{
    // In a view 480 points high the web view gets 435 and the toolbar starts at 435. The web view
    // is tested because goBack drops it, while the toolbar stays as long as the view.
    if (m_WebView != nullptr)
        m_WebView->setFrame(CGRectMake(0, 0, size.width, size.height - kAdWebToolbarHeight));
    m_Toolbar->setFrame(CGRectMake(0, size.height - kAdWebToolbarHeight, size.width, kAdWebToolbarHeight));
    m_Spinner->setCenter(CGPointMake(size.width / 2, size.height / 2));
}

void AdWebViewController::displaySite()
{
    // Nothing loads until setTherequest has been called, nor after goBack has dropped the web
    // view.
    if (m_WebView == nullptr || m_Request == nullptr)
        return;
    // The delegate is set before loading, so this first request is also sorted and reported to it.
    m_WebView->setDelegate(this);
    m_WebView->loadRequest(*m_Request);
}

void AdWebViewController::pageBack()
{
    if (m_WebView != nullptr)
        m_WebView->goBack();
}

void AdWebViewController::pageNext()
{
    if (m_WebView != nullptr)
        m_WebView->goForward();
}

void AdWebViewController::changeSize(const CGRect& frame)
{
    setFrame(frame);
    ApplyLayout(frame.size);
}

void AdWebViewController::goBack()
{
    // Removing may drop the last reference to this view: keep it until done.
    std::shared_ptr<UIView> keep = shared_from_this();
    if (m_WebView != nullptr)
    {
        // Clearing the delegate first means a page still loading can no longer call back into this
        // view.
        m_WebView->setDelegate(nullptr);
        m_WebView->removeFromSuperview();
        m_WebView.reset();
    }
    removeFromSuperview();
}

void AdWebViewController::webViewDidStartLoad(UIWebView*)
{
    m_Spinner->startAnimating();
}

void AdWebViewController::webViewDidFinishLoad(UIWebView* webView)
{
    m_BackButton->setEnabled(webView->canGoBack());
    m_NextButton->setEnabled(webView->canGoForward());
    m_Spinner->stopAnimating();
}

bool AdWebViewController::shouldStartLoadWithRequest(UIWebView*, const NSURLRequest& request, int)
{
    // For a store link the spinner keeps turning while the product loads; the failure block or the
    // closing of the sheet stops it.
    m_Spinner->startAnimating();
    const std::string address = UIRequestAddress(request);
    const Quillfen::WebLinkDecision decision = Quillfen::DecideWebViewLink(address, Quillfen::StoreLinkHost());
    switch (decision.action)
    {
        case Quillfen::WebLinkDecision::kLoad:
            return true;
        case Quillfen::WebLinkDecision::kStoreSheet:
            presentAppStoreForID(decision.storeItem, this, this, address);
            return false;
        case Quillfen::WebLinkDecision::kSystem:
        default:
            UIApplication::openURL(address);
            return false;
    }
}

void AdWebViewController::presentAppStoreForID(long long item, UIView* view,
                                               SKStoreProductViewControllerDelegate* delegate, const std::string& url)
{
    if (!SKStoreProductViewController::IsClassAvailable())
    {
        UIApplication::openURL(url);
        return;
    }
    auto sheet = std::make_shared<SKStoreProductViewController>();
    sheet->setDelegate(delegate);
    // Held weakly: enough for the destructor to clear the delegate without keeping a closed sheet
    // alive.
    m_Sheet = sheet;
    // A null view stands for this one. The owner is kept alive until the main-queue block has run,
    // and the sheet is presented from the view controller nearest to it.
    std::shared_ptr<UIView> owner = view != nullptr ? view->shared_from_this() : shared_from_this();
    // The failure block takes the spinner itself rather than this view, because the owner may be a
    // different view and so would not keep this one alive.
    std::shared_ptr<UIActivityIndicatorView> spinner = m_Spinner;
    Quillfen::LoadStoreSheetInBackground(owner, sheet, {{SKStoreProductParameterITunesItemIdentifier, item}}, url,
                                         [spinner] { spinner->stopAnimating(); });
}

void AdWebViewController::productViewControllerDidFinish(SKStoreProductViewController* controller)
{
    if (controller != nullptr)
        controller->dismissViewController();
    m_Spinner->stopAnimating();
}
