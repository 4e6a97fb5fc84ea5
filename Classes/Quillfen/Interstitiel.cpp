/*
 * Fetches a text list of promotions, picks one that may still be shown, downloads its picture and
 * lays it over the view with a mark and a close button. The downloads block, so StartFetching and
 * hasAd run them on background threads that hold the view, and displaySite hands the picture to
 * BuildViews on the main queue. The chosen entry passes between threads through a mutex, and the
 * showing counts live in the user defaults. A tap leads to the store sheet, the system or an
 * in-app web view, while goBack fades the view out and removes it.
 */
#include "Classes/Quillfen/Interstitiel.h"

#include <netinet/in.h>
#include <pthread.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Classes/Quillfen/AdWebViewController.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSLog.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSURLFetch.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/SystemConfiguration/SCNetworkReachability.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIScreen.h"

namespace
{
// The background threads stay joinable: their last release of memory must come before the engine's clean-up.
std::mutex& InterstitielThreadsMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Never destroyed: a program that ends without joining leaves its threads as detached ones.
std::vector<std::thread>& InterstitielThreads()
{
    static std::vector<std::thread>* threads = new std::vector<std::thread>();
    return *threads;
}

void InterstitielStartThread(std::function<void()> work)
{
    // The lock covers both adding a thread here and the swap in FinishBackgroundThreads, so a
    // thread is either in the batch being joined or left for the next one.
    std::lock_guard<std::mutex> lock(InterstitielThreadsMutex());
    InterstitielThreads().emplace_back(std::move(work));
}

const char kInterstitielPhonePath[] = "/iphone/pushnotification/interstitiel/interstitiel.xml";
const char kInterstitielTabletPath[] = "/iphone/pushnotification/interstitiel/interstitiel_ipad.xml";

std::string InterstitielInfoString(const char* key)
{
    // A missing bundle, a missing key and a value that is not a string all give an empty string;
    // for the server address this ends in no fetch.
    NSBundle* bundle = NSBundle::mainBundle();
    const NSString* value = bundle != nullptr ? bundle->infoDictionary()->objectOfClassForKey<NSString>(key) : nullptr;
    return value != nullptr ? value->string() : std::string();
}

// One field: its marker searched from `from`, the value up to the next ";". False when either is missing.
bool InterstitielReadField(const std::string& list, const char* marker, size_t& from, std::string& value)
{
    // In "Id:7;Repeat:3;" the marker "Id:" is found at 0, the value "7" runs from 3 to the ";" at
    // 4, and the next search starts at 4. On failure the position and the value stay as they were.
    const size_t at = list.find(marker, from);
    if (at == std::string::npos)
        return false;
    const size_t begin = at + std::strlen(marker);
    const size_t end = list.find(';', begin);
    if (end == std::string::npos)
        return false;
    value = list.substr(begin, end - begin);
    from = end;
    return true;
}

std::string InterstitielText(const NSDictionary& entry, const char* key)
{
    const NSString* value = entry.objectOfClassForKey<NSString>(key);
    return value != nullptr ? value->string() : std::string();
}

// Percent-encodes the bytes outside letters, digits and "-_.~", so "a b&c" becomes "a%20b%26c" and
// cannot break the query it is put in. A multi-byte character is encoded byte by byte.
std::string InterstitielEscape(const std::string& text)
{
    std::string escaped;
    // The bytes are read as unsigned because isalnum is undefined for negative values other than
    // EOF.
    for (unsigned char c : text)
    {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            escaped += static_cast<char>(c);
        else
        {
            // Room for "%", two hexadecimal digits and the terminator.
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%%%02X", c);
            escaped += hex;
        }
    }
    return escaped;
}

bool InterstitielInternetReachable()
{
    // The zero address asks about general network access rather than one particular host.
    sockaddr_in zero{};
    zero.sin_family = AF_INET;
    SCNetworkReachabilityRef target = SCNetworkReachabilityCreateWithAddress(nullptr, reinterpret_cast<sockaddr*>(&zero));
    SCNetworkReachabilityFlags flags = 0;
    // The flags mean something only when the read succeeded; a failed create or read counts as not
    // reachable.
    const bool read = target != nullptr && SCNetworkReachabilityGetFlags(target, &flags);
    if (target != nullptr)
        SCNetworkReachabilityRelease(target);
    return read && (flags & kSCNetworkReachabilityFlagsReachable) != 0;
}
}

Interstitiel::Settings Interstitiel::SettingsFromBundle()
{
    return Settings{InterstitielInfoString("QuillfenServerAddress"), InterstitielInfoString("QuillfenAppName")};
}

std::string Interstitiel::ListAddress(const Settings& settings, bool tablet)
{
    // An empty server gives an empty address, which chooseAd takes as nothing to fetch.
    if (settings.server.empty())
        return std::string();
    std::string server = settings.server;
    // The paths begin with "/", so trailing slashes are dropped to avoid a double one.
    while (!server.empty() && server.back() == '/')
        server.pop_back();
    return server + (tablet ? kInterstitielTabletPath : kInterstitielPhonePath) + "?app=" +
           InterstitielEscape(settings.app);
}

// Accepts https to any host and plain http only to this device itself: "localhost", "[::1]" or a
// dotted address starting with 127. An address without "://" is refused. chooseAd applies this to
// the list address and displaySite to the picture address.
bool Interstitiel::IsAllowedAddress(const std::string& address)
{
    const size_t schemeEnd = address.find("://");
    if (schemeEnd == std::string::npos)
        return false;
    std::string scheme = address.substr(0, schemeEnd);
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "https")
        return true;
    if (scheme != "http")
        return false;
    // The host: up to the first "/", "?" or "#", without user information and port.
    const size_t hostBegin = schemeEnd + 3;
    // In "localhost:8080/list" the authority is "localhost:8080" and the host "localhost". With no
    // delimiter the search gives npos, and the oversized length makes substr take the rest.
    std::string authority = address.substr(hostBegin, address.find_first_of("/?#", hostBegin) - hostBegin);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    std::string host;
    // A bracketed IPv6 host contains colons itself, so it is cut after "]" instead. If "]" is
    // missing, npos + 1 wraps to 0, the host is empty and the address is refused.
    if (!authority.empty() && authority[0] == '[')
        host = authority.substr(0, authority.find(']') + 1);
    else
        host = authority.substr(0, authority.find(':'));
    for (char& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "localhost" || host == "[::1]")
        return true;
    // 127.0.0.0/8 in dotted decimal, each part 0 to 255.
    unsigned parts[4];
    char tail = 0;
    // Exactly 4 conversions means the text ended after the fourth number; any character after it
    // fills tail and makes the count 5.
    if (std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4)
        return false;
    for (unsigned part : parts)
        if (part > 255)
            return false;
    return parts[0] == 127 && host.find_first_not_of("0123456789.") == std::string::npos;
}

// Walks the records in list order and returns the first one to show, or null. An advert already in
// the defaults is judged by its stored counters, a new one by its link and its application's
// scheme. The fields must come in the order Id, Repeat, Link, Itunesid, Image, Appname, since each
// read starts where the last one ended.
std::shared_ptr<NSDictionary> Interstitiel::ChooseEntry(const std::string& list, NSUserDefaults& defaults,
                                                        const std::function<bool(const std::string&)>& canOpenURL)
{
    // The search is case-sensitive, so the "id:" inside "Itunesid:" is not taken for the start of
    // a record.
    size_t at = list.find("Id:");
    while (at != std::string::npos)
    {
        size_t position = at;
        std::string identifier;
        if (!InterstitielReadField(list, "Id:", position, identifier))
            return nullptr;
        const std::string key = "ad_" + identifier;
        // Once stored, an advert is shown from its stored copy; the other fields the list gives
        // for that identifier are not read again.
        if (std::shared_ptr<NSDictionary> stored = defaults.dictionaryForKey(key))
        {
            const int display = NSStringIntValue(InterstitielText(*stored, "Display"));
            const int repeat = NSStringIntValue(InterstitielText(*stored, "Repeat"));
            // With Repeat 3 the first choice stores Display 1, the next two raise it to 2 and 3,
            // and then 3 < 3 fails and the advert is passed over.
            if (display < repeat)
            {
                char count[16];
                std::snprintf(count, sizeof(count), "%d", display + 1);
                stored->setObject("Display", std::make_shared<NSString>(count));
                // The count is saved when the advert is chosen, before its picture is fetched, so
                // a failed picture download still uses up a showing.
                defaults.setObject(stored, key);
                defaults.synchronize();
                return defaults.dictionaryForKey(key);
            }
            // The position stands at the end of this record's identifier, so the search moves on
            // to the next record.
            at = list.find("Id:", position);
            continue;
        }
        std::string repeat, link, storeID, image, appName;
        // A missing field ends the whole search with null; later records are not tried.
        if (!InterstitielReadField(list, "Repeat:", position, repeat) ||
            !InterstitielReadField(list, "Link:", position, link) ||
            !InterstitielReadField(list, "Itunesid:", position, storeID) ||
            !InterstitielReadField(list, "Image:", position, image) ||
            !InterstitielReadField(list, "Appname:", position, appName))
            return nullptr;
        // If the device can open the advert's scheme, something installed already handles it and
        // the advert is skipped. Nothing is stored for it, so it is considered afresh next time.
        if (!link.empty() && !canOpenURL(appName + "://"))
        {
            auto entry = std::make_shared<NSDictionary>();
            entry->setObject("Id", std::make_shared<NSString>(identifier));
            entry->setObject("Repeat", std::make_shared<NSString>(repeat));
            entry->setObject("Link", std::make_shared<NSString>(link));
            entry->setObject("Itunesid", std::make_shared<NSString>(storeID));
            entry->setObject("Image", std::make_shared<NSString>(image));
            // This choice counts as the first showing, and it is made without looking at Repeat,
            // so even a Repeat of 0 is shown once.
            entry->setObject("Display", std::make_shared<NSString>("1"));
            defaults.setObject(entry, key);
            defaults.synchronize();
            return defaults.dictionaryForKey(key);
        }
        at = list.find("Id:", position);
    }
    return nullptr;
}

CGFloat Interstitiel::PictureScale(bool tablet, CGFloat screenWidth, int picturePixelWidth)
{
    // These cases use a fixed scale of 2, which also keeps the divisor below well above zero.
    if (tablet || screenWidth <= 320 || picturePixelWidth <= 0)
        return 2;
    // A picture 1050 pixels wide on a screen 375 points wide gets 1050 / 350 = 3, so it spans 350
    // points and leaves 25 to share between the sides.
    return CGFloat(picturePixelWidth) / (screenWidth - 25);
}

// Centres the picture and puts the mark in its lower right corner and the close button in its
// lower left, 5 points in. For a 300 by 400 picture in 320 by 480 the picture starts at (10, 40),
// a 40 by 40 mark at (265, 395) and the close button at x 15.
Interstitiel::Layout Interstitiel::ComputeLayout(const CGSize& container, const CGSize& picture, const CGSize& mark,
                                                 const CGSize& closeButton, bool clampToBottom)
{
    Layout layout;
    layout.picture = CGRectMake((container.width - picture.width) * 0.5, (container.height - picture.height) * 0.5,
                                picture.width, picture.height);
    const CGRect& p = layout.picture;
    auto corner = [&](CGFloat x, const CGSize& size) {
        // Truncating puts the corner images on whole points.
        CGRect rect = CGRectMake(std::trunc(x), std::trunc(p.origin.y + p.size.height - size.height - 5), size.width,
                                 size.height);
        // A picture 600 high in a container of 480 ends at 540, so a 40-point mark would start at
        // 495, out of sight; clamping moves it to 435.
        if (clampToBottom && rect.origin.y + size.height > container.height)
            rect.origin.y = std::trunc(container.height - 5 - size.height);
        return rect;
    };
    layout.mark = corner(p.origin.x + p.size.width - mark.width - 5, mark);
    layout.close = corner(p.origin.x + 5, closeButton);
    return layout;
}

Interstitiel::Interstitiel(const CGRect& frame) : UIView(frame), m_StandardUserDefaults(NSUserDefaults::standardUserDefaults())
{
}

Interstitiel::~Interstitiel()
{
    // The sheet may outlive this view, so its delegate pointer is cleared, provided it still names
    // this view.
    if (std::shared_ptr<SKStoreProductViewController> sheet = m_Sheet.lock())
        if (sheet->delegate() == this)
            sheet->setDelegate(nullptr);
}

std::shared_ptr<NSDictionary> Interstitiel::adDico() const
{
    // Returns a shared reference taken under the lock, so the caller's entry stays alive if
    // chooseAd replaces it on another thread.
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_AdDico;
}

void Interstitiel::StartFetching()
{
    // The view must already be owned by a shared pointer, so this cannot be called from the
    // constructor. The reference keeps the view alive while the thread works.
    std::shared_ptr<UIView> self = shared_from_this();
    InterstitielStartThread([self]() mutable {
        pthread_setname_np(pthread_self(), "KorvaCrossPromo");
        static_cast<Interstitiel*>(self.get())->createAdBkg();
        // The work went to the main queue with its own reference.
        self.reset();
    });
}

void Interstitiel::FinishBackgroundThreads()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(InterstitielThreadsMutex());
        // Joining happens outside the lock, so a thread being waited for can itself start another
        // without a deadlock. Blocks already queued for the main thread are not waited for.
        threads.swap(InterstitielThreads());
    }
    for (std::thread& thread : threads)
        thread.join();
}

bool Interstitiel::createAdBkg()
{
    if (!chooseAd())
        return false;
    displaySite();
    return true;
}

bool Interstitiel::chooseAd()
{
    // Lowered first, so that each early return below leaves hasAd answering false even if an
    // earlier advert is still stored.
    m_OpenAd = false;
    if (!InterstitielInternetReachable())
        return false;
    const bool tablet = UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad;
    const std::string address = ListAddress(SettingsFromBundle(), tablet);
    if (address.empty())
        return false;
    if (!IsAllowedAddress(address))
    {
        NSLog("Cross-promotion list address refused (HTTPS only): %s\n", address.c_str());
        return false;
    }
    // This blocks until the download ends, which is why StartFetching runs it on a thread of its
    // own.
    const NSURLFetchResult fetched = NSURLFetchSynchronously(address);
    if (!fetched.ok)
        return false;
    // The list is ASCII text; anything else is a failed download.
    for (uint8_t byte : fetched.body)
        if (byte > 0x7F)
            return false;
    const std::string list(fetched.body.begin(), fetched.body.end());
    std::shared_ptr<NSDictionary> chosen =
        ChooseEntry(list, *m_StandardUserDefaults, [](const std::string& url) { return UIApplication::canOpenURL(url); });
    if (chosen == nullptr)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_AdDico = chosen;
    }
    // Raised last, once the entry is stored, so the thread that hasAd starts finds an entry to
    // show.
    m_OpenAd = true;
    return true;
}

// More than a query: when an advert has been chosen, each call starts a thread that downloads the
// picture and builds the views again.
bool Interstitiel::hasAd()
{
    if (!m_OpenAd)
        return false;
    std::shared_ptr<UIView> self = shared_from_this();
    InterstitielStartThread([self] {
        pthread_setname_np(pthread_self(), "KorvaCrossPromo");
        static_cast<Interstitiel*>(self.get())->displaySite();
    });
    return true;
}

void Interstitiel::displaySite()
{
    std::shared_ptr<NSDictionary> entry = adDico();
    if (entry == nullptr)
        return;
    const std::string address = InterstitielText(*entry, "Image");
    // Stays null when the address is refused or the download fails. BuildViews runs all the same,
    // so the close button appears and the delegate is told.
    std::shared_ptr<UIImage> picture;
    if (!IsAllowedAddress(address))
        NSLog("Cross-promotion picture address refused (HTTPS only): %s\n", address.c_str());
    else
    {
        const NSURLFetchResult fetched = NSURLFetchSynchronously(address);
        if (fetched.ok)
            picture = UIImage::imageWithData(fetched.body.data(), fetched.body.size());
    }
    // The views are the main thread's: the interstitial goes with the block.
    std::shared_ptr<UIView> self = shared_from_this();
    dispatch_async(dispatch_get_main_queue(), [self = std::move(self), picture] {
        static_cast<Interstitiel*>(self.get())->BuildViews(picture);
    });
}

void Interstitiel::BuildViews(const std::shared_ptr<UIImage>& picture)
{
    UIKitCheckMainThread("Interstitiel::BuildViews");
    std::shared_ptr<NSDictionary> entry = adDico();
    const bool tablet = UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad;
    UIScreen* screen = UIScreen::mainScreen();
    const CGFloat screenWidth = screen != nullptr ? screen->bounds().size.width : frame().size.width;
    std::shared_ptr<UIImage> scaled;
    if (picture != nullptr)
        scaled = UIImage::imageWithImage(*picture, PictureScale(tablet, screenWidth, picture->pixelWidth()));

    // Each showing builds a new set of views, so the earlier set is taken out first and does not
    // remain underneath.
    if (m_GeneralView != nullptr)
        m_GeneralView->removeFromSuperview();
    m_GeneralView = std::make_shared<UIView>(frame());
    m_GeneralView->setAlpha(0);
    m_Bgdview = std::make_shared<UIView>(m_GeneralView->frame());
    m_Bgdview->setBackgroundColor(UIColor::blackColor());
    m_Bgdview->setAlpha(0.8);
    m_GeneralView->addSubview(m_Bgdview);

    std::shared_ptr<UIImage> mark = UIImage::imageNamed("validate.png");
    std::shared_ptr<UIImage> close = UIImage::imageNamed("close.png");
    // A missing image counts as size zero, which keeps the layout arithmetic valid.
    const CGSize pictureSize = scaled != nullptr ? scaled->size() : CGSizeMake(0, 0);
    const CGSize markSize = mark != nullptr ? mark->size() : CGSizeMake(0, 0);
    const CGSize closeSize = close != nullptr ? close->size() : CGSizeMake(0, 0);
    // Clamped here, so a picture taller than the view still leaves the close button within reach.
    const Layout layout = ComputeLayout(m_GeneralView->frame().size, pictureSize, markSize, closeSize, true);

    // The actions reach the interstitial while it lives; the buttons do not keep it.
    Interstitiel* self = this;
    m_AdButton = std::make_shared<UIButton>(layout.picture);
    m_AdButton->setBackgroundColor(UIColor::clearColor());
    m_AdButton->setAlpha(1);
    m_AdButton->setImage(scaled);
    m_GeneralView->addSubview(m_AdButton);

    m_ImgValidate = std::make_shared<UIImageView>(mark);
    m_ImgValidate->setFrame(layout.mark);
    m_GeneralView->addSubview(m_ImgValidate);
    // Without a link there is nothing to open, so the mark is hidden and a tap on the picture
    // closes the view as the close button does.
    if (entry == nullptr || InterstitielText(*entry, "Link").empty())
    {
        m_ImgValidate->setHidden(true);
        m_AdButton->setTouchUpInsideAction([self] { self->goBack(); });
    }
    else
        m_AdButton->setTouchUpInsideAction([self] { self->tapAd(); });

    m_CloseButton = std::make_shared<UIButton>(layout.close);
    m_CloseButton->setBackgroundColor(UIColor::clearColor());
    m_CloseButton->setAlpha(1);
    m_CloseButton->setImage(close);
    m_CloseButton->setTouchUpInsideAction([self] { self->goBack(); });
    m_GeneralView->addSubview(m_CloseButton);

    addSubview(m_GeneralView);
    bringSubviewToFront(m_GeneralView.get());
    // The animation block owns the view it fades in, so a rebuild that replaces the member does
    // not pull it away.
    std::shared_ptr<UIView> general = m_GeneralView;
    UIView::animateWithDuration(0.5, [general] { general->setAlpha(1); });

    // The spinner is added after the advert's view and so lies above it; tapAd starts it.
    if (m_LoadingAlert != nullptr)
        m_LoadingAlert->removeFromSuperview();
    m_LoadingAlert = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleWhiteLarge);
    m_LoadingAlert->setHidesWhenStopped(true);
    m_LoadingAlert->setCenter(CGPointMake(bounds().size.width / 2, bounds().size.height / 2));
    addSubview(m_LoadingAlert);

    // The delegate is told last, when the views are in place and updateView can already lay them
    // out.
    if (m_Delegate != nullptr)
        m_Delegate->interstitielDidLoad(this);
}

void Interstitiel::updateView(const CGRect& newFrame)
{
    setFrame(newFrame);
    // BuildViews creates all the views used below together, so this one test covers them. Before
    // that, just the view's own frame changes.
    if (m_GeneralView == nullptr)
        return;
    m_GeneralView->setFrame(newFrame);
    m_Bgdview->setFrame(newFrame);
    // The sizes come from the present frames, so the picture is centred again but not rescaled.
    // The corner images follow the picture without the clamp used in BuildViews.
    const Layout layout = ComputeLayout(newFrame.size, m_AdButton->frame().size, m_ImgValidate->frame().size,
                                        m_CloseButton->frame().size, false);
    m_AdButton->setFrame(layout.picture);
    m_ImgValidate->setFrame(layout.mark);
    m_CloseButton->setFrame(layout.close);
    m_LoadingAlert->setCenter(CGPointMake(bounds().size.width / 2, bounds().size.height / 2));
}

// Takes one of three ways: a store identifier opens the product sheet, or the link in the system
// where the sheet class is missing; without an identifier the link opens in the in-app web view.
void Interstitiel::tapAd()
{
    std::shared_ptr<NSDictionary> entry = adDico();
    if (entry == nullptr)
        return;
    const std::string link = InterstitielText(*entry, "Link");
    const std::string storeID = InterstitielText(*entry, "Itunesid");
    if (!storeID.empty() && SKStoreProductViewController::IsClassAvailable())
    {
        if (m_LoadingAlert != nullptr)
            m_LoadingAlert->startAnimating();
        auto sheet = std::make_shared<SKStoreProductViewController>();
        sheet->setDelegate(this);
        m_Sheet = sheet;
        // The failure block holds its own reference, because BuildViews may replace the member
        // before the answer comes.
        std::shared_ptr<UIActivityIndicatorView> spinner = m_LoadingAlert;
        Quillfen::LoadStoreSheetInBackground(
            shared_from_this(), sheet, {{SKStoreProductParameterITunesItemIdentifier, NSStringIntValue(storeID)}}, link,
            [spinner] {
                if (spinner != nullptr)
                    spinner->stopAnimating();
            });
        return;
    }
    if (!storeID.empty())
    {
        UIApplication::openURL(link);
        return;
    }
    // A web view left from an earlier tap is removed, so two never lie on top of each other.
    if (m_WebView != nullptr)
        m_WebView->removeFromSuperview();
    m_WebView = std::make_shared<AdWebViewController>(CGRectMake(0, 0, frame().size.width, frame().size.height));
    // The request has to be set before displaySite, which returns without loading when there is
    // none.
    m_WebView->setTherequest(NSMutableURLRequest::requestWithURL(std::make_shared<NSURL>(link)));
    m_WebView->displaySite();
    addSubview(m_WebView);
    m_WebView->setAlpha(0);
    std::shared_ptr<AdWebViewController> web = m_WebView;
    UIView::animateWithDuration(0.3, [web] { web->setAlpha(1); });
}

void Interstitiel::productViewControllerDidFinish(SKStoreProductViewController* controller)
{
    // Stops the spinner that tapAd started; after a successful load it is still turning until the
    // sheet closes.
    if (m_LoadingAlert != nullptr)
        m_LoadingAlert->stopAnimating();
    if (controller != nullptr)
        controller->dismissViewController();
}

void Interstitiel::goBack()
{
    // Both blocks hold the view, so it survives the fade even if its owner lets go. removeAd waits
    // for the completion block, since removing the view earlier would cut the fade short.
    std::shared_ptr<UIView> self = shared_from_this();
    UIView::animateWithDuration(0.5, [self] { self->setAlpha(0); },
                                [self](bool) { static_cast<Interstitiel*>(self.get())->removeAd(); });
}
