#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Foundation/NSNotificationCenter.h"

// The view-controller methods a plug-in listener may answer, in the order they are tested.
enum ViewControllerMethod
{
    kViewControllerViewDidDisappear,
    kViewControllerViewWillDisappear,
    kViewControllerViewDidAppear,
    kViewControllerViewWillAppear,
    kViewControllerInterfaceWillChangeOrientation,
    kViewControllerInterfaceDidChangeOrientation,
    kViewControllerMethodCount
};

// The names the shell's view controllers post, by method.
extern const char* const kKorvaViewControllerNotificationNames[kViewControllerMethodCount];

// A listener of the engine's view controller: its appearing, disappearing and rotating. Every method is
// optional. It stops listening when destroyed.
class KorvaViewControllerListener
{
public:
    virtual ~KorvaViewControllerListener();

    virtual bool answersViewController(ViewControllerMethod method) const { return false; }

    virtual void viewDidDisappear(const NSNotification& notification) {}
    virtual void viewWillDisappear(const NSNotification& notification) {}
    virtual void viewDidAppear(const NSNotification& notification) {}
    virtual void viewWillAppear(const NSNotification& notification) {}
    virtual void interfaceWillChangeOrientation(const NSNotification& notification) {}
    virtual void interfaceDidChangeOrientation(const NSNotification& notification) {}

    // The default centre's observer tokens of this listener.
    std::vector<uint64_t> viewControllerObserverTokens;
};

// For each method the listener answers, observes the matching name from any sender.
void KorvaRegisterViewControllerListener(KorvaViewControllerListener* listener);
// Stops the listener observing all six names.
void KorvaUnregisterViewControllerListener(KorvaViewControllerListener* listener);
