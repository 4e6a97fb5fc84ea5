/*
 * Connects listener objects to view controller notifications from the default
 * NSNotificationCenter. Registering adds one observer for each event the listener says it answers
 * and stores the tokens in the listener. Unregistering, which the destructor also does, removes
 * observers by those tokens.
 */
#include "Classes/PluginBase/KorvaViewControllerListener.h"

// Must keep the same order as the calls table below: index 2 pairs kKorvaViewDidAppear with
// viewDidAppear.
const char* const kKorvaViewControllerNotificationNames[kViewControllerMethodCount] = {
    "kKorvaViewDidDisappear",
    "kKorvaViewWillDisappear",
    "kKorvaViewDidAppear",
    "kKorvaViewWillAppear",
    "kKorvaInterfaceWillChangeOrientation",
    "kKorvaInterfaceDidChangeOrientation",
};

KorvaViewControllerListener::~KorvaViewControllerListener()
{
    // The observers hold a raw pointer to this object, so they must go before it does.
    KorvaUnregisterViewControllerListener(this);
}

void KorvaRegisterViewControllerListener(KorvaViewControllerListener* listener)
{
    if (listener == nullptr)
        return;
    typedef void (KorvaViewControllerListener::*Call)(const NSNotification&);
    const Call calls[kViewControllerMethodCount] = {
        &KorvaViewControllerListener::viewDidDisappear,
        &KorvaViewControllerListener::viewWillDisappear,
        &KorvaViewControllerListener::viewDidAppear,
        &KorvaViewControllerListener::viewWillAppear,
        &KorvaViewControllerListener::interfaceWillChangeOrientation,
        &KorvaViewControllerListener::interfaceDidChangeOrientation,
    };
    // Registering again replaces the earlier observers rather than doubling them.
    KorvaUnregisterViewControllerListener(listener);
    for (int i = 0; i < kViewControllerMethodCount; ++i)
    {
        // Asked at registration, so a changed answer takes effect only after registering again.
        if (!listener->answersViewController(static_cast<ViewControllerMethod>(i)))
            continue;
        const Call call = calls[i];
        listener->viewControllerObserverTokens.push_back(NSNotificationCenter::defaultCenter()->addObserver(
            kKorvaViewControllerNotificationNames[i], nullptr,
            [listener, call](const NSNotification& notification) { (listener->*call)(notification); }));
    }
}

void KorvaUnregisterViewControllerListener(KorvaViewControllerListener* listener)
{
    if (listener == nullptr)
        return;
    for (uint64_t token : listener->viewControllerObserverTokens)
        NSNotificationCenter::defaultCenter()->removeObserver(token);
    // Emptied so that a repeated call, such as the destructor's after an explicit unregister,
    // finds no stale tokens.
    listener->viewControllerObserverTokens.clear();
}
