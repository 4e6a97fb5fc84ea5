#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Foundation/NSNotificationCenter.h"

// The application life-cycle methods a plug-in listener may answer, each bound to the platform notification of
// the same moment.
enum LifeCycleMethod
{
    kLifeCycleDidFinishLaunching,
    kLifeCycleDidBecomeActive,
    kLifeCycleWillResignActive,
    kLifeCycleDidEnterBackground,
    kLifeCycleWillEnterForeground,
    kLifeCycleWillTerminate,
    kLifeCycleMethodCount
};

// A listener of the application's life cycle. Every method is optional: a listener says which it answers, and
// is registered only for those. It stops listening when destroyed.
class LifeCycleListener
{
public:
    virtual ~LifeCycleListener();

    virtual bool answersLifeCycle(LifeCycleMethod method) const { return false; }

    virtual void didFinishLaunching(const NSNotification& notification) {}
    virtual void didBecomeActive(const NSNotification& notification) {}
    virtual void willResignActive(const NSNotification& notification) {}
    virtual void didEnterBackground(const NSNotification& notification) {}
    virtual void willEnterForeground(const NSNotification& notification) {}
    virtual void willTerminate(const NSNotification& notification) {}

    // The default centre's observer tokens of this listener.
    std::vector<uint64_t> lifeCycleObserverTokens;
};

// For each method the listener answers, observes the matching platform notification from any sender. A listener
// registered again is not registered twice.
void KorvaRegisterLifeCycleListener(LifeCycleListener* listener);
