#pragma once

// The maker's cross-promotion: fetches the promotion list, chooses the first entry that is due and counts its
// showings in the user defaults.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Foundation/NSCollections.h"
#include "Platform/UIKit/UIView.h"

class NSUserDefaults;

class Interstitiel;

class InterstitielDelegate
{
public:
    virtual ~InterstitielDelegate() = default;
    virtual void interstitielDidLoad(Interstitiel* interstitial) = 0;
};

class Interstitiel : public UIView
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

    // Keeps the standard user defaults; does not start anything (see StartFetching).
    explicit Interstitiel(const CGRect& frame);

    InterstitielDelegate* delegate() const { return m_Delegate; }
    void setDelegate(InterstitielDelegate* delegate) { m_Delegate = delegate; }

    // createAdBkg on a background thread ("KorvaCrossPromo"), which holds the interstitial until it is done.
    void StartFetching();
    // The choice: reachability, the list download (allowed addresses only) and ChooseEntry; true when an entry was
    // chosen (openAd set, its state in adDico).
    bool createAdBkg();
    bool openAd() const { return m_OpenAd; }
    std::shared_ptr<NSDictionary> adDico() const;

private:
    NSUserDefaults* m_StandardUserDefaults;
    InterstitielDelegate* m_Delegate = nullptr;
    mutable std::mutex m_Mutex;
    std::shared_ptr<NSDictionary> m_AdDico;
    std::atomic<bool> m_OpenAd{false};
};
