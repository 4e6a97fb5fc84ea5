#include "Classes/Quillfen/Interstitiel.h"

#include <netinet/in.h>
#include <pthread.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSLog.h"
#include "Platform/Foundation/NSURLFetch.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/SystemConfiguration/SCNetworkReachability.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIScreen.h"

namespace
{
const char kInterstitielPhonePath[] = "/iphone/pushnotification/interstitiel/interstitiel.xml";
const char kInterstitielTabletPath[] = "/iphone/pushnotification/interstitiel/interstitiel_ipad.xml";

std::string InterstitielInfoString(const char* key)
{
    NSBundle* bundle = NSBundle::mainBundle();
    const NSString* value = bundle != nullptr ? bundle->infoDictionary()->objectOfClassForKey<NSString>(key) : nullptr;
    return value != nullptr ? value->string() : std::string();
}

// One field: its marker searched from `from`, the value up to the next ";". False when either is missing.
bool InterstitielReadField(const std::string& list, const char* marker, size_t& from, std::string& value)
{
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

std::string InterstitielEscape(const std::string& text)
{
    std::string escaped;
    for (unsigned char c : text)
    {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            escaped += static_cast<char>(c);
        else
        {
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%%%02X", c);
            escaped += hex;
        }
    }
    return escaped;
}

bool InterstitielInternetReachable()
{
    sockaddr_in zero{};
    zero.sin_family = AF_INET;
    SCNetworkReachabilityRef target = SCNetworkReachabilityCreateWithAddress(nullptr, reinterpret_cast<sockaddr*>(&zero));
    SCNetworkReachabilityFlags flags = 0;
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
    if (settings.server.empty())
        return std::string();
    std::string server = settings.server;
    while (!server.empty() && server.back() == '/')
        server.pop_back();
    return server + (tablet ? kInterstitielTabletPath : kInterstitielPhonePath) + "?app=" +
           InterstitielEscape(settings.app);
}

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
    std::string authority = address.substr(hostBegin, address.find_first_of("/?#", hostBegin) - hostBegin);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    std::string host;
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
    if (std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4)
        return false;
    for (unsigned part : parts)
        if (part > 255)
            return false;
    return parts[0] == 127 && host.find_first_not_of("0123456789.") == std::string::npos;
}

std::shared_ptr<NSDictionary> Interstitiel::ChooseEntry(const std::string& list, NSUserDefaults& defaults,
                                                        const std::function<bool(const std::string&)>& canOpenURL)
{
    size_t at = list.find("Id:");
    while (at != std::string::npos)
    {
        size_t position = at;
        std::string identifier;
        if (!InterstitielReadField(list, "Id:", position, identifier))
            return nullptr;
        const std::string key = "ad_" + identifier;
        if (std::shared_ptr<NSDictionary> stored = defaults.dictionaryForKey(key))
        {
            const int display = NSStringIntValue(InterstitielText(*stored, "Display"));
            const int repeat = NSStringIntValue(InterstitielText(*stored, "Repeat"));
            if (display < repeat)
            {
                char count[16];
                std::snprintf(count, sizeof(count), "%d", display + 1);
                stored->setObject("Display", std::make_shared<NSString>(count));
                defaults.setObject(stored, key);
                defaults.synchronize();
                return defaults.dictionaryForKey(key);
            }
            at = list.find("Id:", position);
            continue;
        }
        std::string repeat, link, storeID, image, appName;
        if (!InterstitielReadField(list, "Repeat:", position, repeat) ||
            !InterstitielReadField(list, "Link:", position, link) ||
            !InterstitielReadField(list, "Itunesid:", position, storeID) ||
            !InterstitielReadField(list, "Image:", position, image) ||
            !InterstitielReadField(list, "Appname:", position, appName))
            return nullptr;
        if (!link.empty() && !canOpenURL(appName + "://"))
        {
            auto entry = std::make_shared<NSDictionary>();
            entry->setObject("Id", std::make_shared<NSString>(identifier));
            entry->setObject("Repeat", std::make_shared<NSString>(repeat));
            entry->setObject("Link", std::make_shared<NSString>(link));
            entry->setObject("Itunesid", std::make_shared<NSString>(storeID));
            entry->setObject("Image", std::make_shared<NSString>(image));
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
    if (tablet || screenWidth <= 320 || picturePixelWidth <= 0)
        return 2;
    return CGFloat(picturePixelWidth) / (screenWidth - 25);
}

Interstitiel::Layout Interstitiel::ComputeLayout(const CGSize& container, const CGSize& picture, const CGSize& mark,
                                                 const CGSize& closeButton, bool clampToBottom)
{
    Layout layout;
    layout.picture = CGRectMake((container.width - picture.width) * 0.5, (container.height - picture.height) * 0.5,
                                picture.width, picture.height);
    const CGRect& p = layout.picture;
    auto corner = [&](CGFloat x, const CGSize& size) {
        CGRect rect = CGRectMake(std::trunc(x), std::trunc(p.origin.y + p.size.height - size.height - 5), size.width,
                                 size.height);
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

std::shared_ptr<NSDictionary> Interstitiel::adDico() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_AdDico;
}

void Interstitiel::StartFetching()
{
    std::shared_ptr<UIView> self = shared_from_this();
    std::thread([self] {
        pthread_setname_np(pthread_self(), "KorvaCrossPromo");
        static_cast<Interstitiel*>(self.get())->createAdBkg();
    }).detach();
}

bool Interstitiel::createAdBkg()
{
    m_OpenAd = false;
    if (!InterstitielInternetReachable())
        return false;
    const bool tablet = UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad;
    const std::string address = ListAddress(SettingsFromBundle(), tablet);
    if (address.empty())
        return false;
    if (!IsAllowedAddress(address))
    {
        NSLog("Cross-promotion list address refused (HTTPS only): %@\n", address.c_str());
        return false;
    }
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
    m_OpenAd = true;
    return true;
}
