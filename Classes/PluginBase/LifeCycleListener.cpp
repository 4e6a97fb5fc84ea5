/*
 * Ties a listener's virtual methods to the application notifications of the default centre.
 * Registration walks a table of method, notification name and member pointer, asks the listener
 * which methods it answers, and keeps one token for each observer it adds. The observer blocks
 * hold a bare pointer to the listener, so the destructor must hand the tokens back before the
 * object goes.
 */
#include "Classes/PluginBase/LifeCycleListener.h"

#include "Platform/UIKit/UIApplication.h"

LifeCycleListener::~LifeCycleListener()
{
    for (uint64_t token : lifeCycleObserverTokens)
        NSNotificationCenter::defaultCenter()->removeObserver(token);
}

void KorvaRegisterLifeCycleListener(LifeCycleListener* listener)
{
    // A filled token list marks the listener as registered. One that answered no method still has
    // an empty list and is asked again next time.
    if (listener == nullptr || !listener->lifeCycleObserverTokens.empty())
        return;
    struct Binding
    {
        LifeCycleMethod method;
        const char* name;
        void (LifeCycleListener::*call)(const NSNotification&);
    };
    const Binding bindings[] = {
        {kLifeCycleDidFinishLaunching, UIApplicationDidFinishLaunchingNotification, &LifeCycleListener::didFinishLaunching},
        {kLifeCycleDidBecomeActive, UIApplicationDidBecomeActiveNotification, &LifeCycleListener::didBecomeActive},
        {kLifeCycleWillResignActive, UIApplicationWillResignActiveNotification, &LifeCycleListener::willResignActive},
        {kLifeCycleDidEnterBackground, UIApplicationDidEnterBackgroundNotification, &LifeCycleListener::didEnterBackground},
        {kLifeCycleWillEnterForeground, UIApplicationWillEnterForegroundNotification,
         &LifeCycleListener::willEnterForeground},
        {kLifeCycleWillTerminate, UIApplicationWillTerminateNotification, &LifeCycleListener::willTerminate},
    };
    for (const Binding& binding : bindings)
    {
        if (!listener->answersLifeCycle(binding.method))
            continue;
        const auto call = binding.call;
        listener->lifeCycleObserverTokens.push_back(NSNotificationCenter::defaultCenter()->addObserver(
            binding.name, nullptr, [listener, call](const NSNotification& notification) { (listener->*call)(notification); }));
    }
}
