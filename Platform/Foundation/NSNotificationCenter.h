#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Foundation/NSObject.h"

struct NSNotification
{
    std::string name;
    NSObject* object = nullptr;
    NSObjectRef userInfo;
};

typedef std::function<void(const NSNotification&)> NSNotificationObserver;

// Posting delivers synchronously to every matching observer, in the order they were added.
class NSNotificationCenter
{
public:
    static NSNotificationCenter* defaultCenter();

    // An empty name matches every name, a null object every object. Returns a token for removeObserver.
    uint64_t addObserver(const std::string& name, const NSObject* object, NSNotificationObserver observer);
    void removeObserver(uint64_t token);
    void removeAllObservers();

    void postNotificationName(const std::string& name, NSObject* object, NSObjectRef userInfo);

private:
    struct Observer
    {
        uint64_t token;
        std::string name;
        const NSObject* object;
        NSNotificationObserver callback;
    };
    std::vector<Observer> m_Observers;
    uint64_t m_NextToken = 1;
};
