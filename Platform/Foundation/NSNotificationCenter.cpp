/*
 * Keeps a list of observers and calls those matching a post's name and object on the posting
 * thread, before the post returns. Tokens tie the steps together: adding hands one out, removing
 * takes it back, and posting collects the matching ones before calling anybody. The list has no
 * lock.
 */
#include "Platform/Foundation/NSNotificationCenter.h"

#include <algorithm>

NSNotificationCenter* NSNotificationCenter::defaultCenter()
{
    static NSNotificationCenter* center = new NSNotificationCenter();
    return center;
}

uint64_t NSNotificationCenter::addObserver(const std::string& name, const NSObject* object,
                                           NSNotificationObserver observer)
{
    // Tokens count up from 1, so 0 marks a refused empty callback.
    if (!observer)
        return 0;
    const uint64_t token = m_NextToken++;
    m_Observers.push_back(Observer{ token, name, object, std::move(observer) });
    return token;
}

void NSNotificationCenter::removeObserver(uint64_t token)
{
    m_Observers.erase(std::remove_if(m_Observers.begin(), m_Observers.end(),
                                     [&](const Observer& o) { return o.token == token; }),
                      m_Observers.end());
}

void NSNotificationCenter::removeAllObservers()
{
    m_Observers.clear();
}

void NSNotificationCenter::postNotificationName(const std::string& name, NSObject* object, NSObjectRef userInfo)
{
    NSNotification notification;
    notification.name = name;
    notification.object = object;
    notification.userInfo = std::move(userInfo);

    // Observers may add or remove observers while being told.
    std::vector<uint64_t> tokens;
    for (const Observer& o : m_Observers)
        if ((o.name.empty() || o.name == name) && (o.object == nullptr || o.object == object))
            tokens.push_back(o.token);
    for (uint64_t token : tokens)
    {
        // Each token is looked up afresh because a callback can move or shrink the list. An
        // observer removed meanwhile is skipped; one added meanwhile waits for the next post.
        auto it = std::find_if(m_Observers.begin(), m_Observers.end(),
                               [&](const Observer& o) { return o.token == token; });
        if (it == m_Observers.end())
            continue;
        // Copied because the callback may remove its own observer, which would destroy the
        // function while it runs.
        const NSNotificationObserver callback = it->callback;
        callback(notification);
    }
}
