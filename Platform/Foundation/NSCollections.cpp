/*
 * Implements the dictionary as a vector of key and value pairs and the set as a vector of shared
 * pointers, both searched from the front. Additions go through setObject and addObject, which keep
 * keys and elements unique and nulls out.
 */
#include "Platform/Foundation/NSCollections.h"

#include <algorithm>

void NSDictionary::setObject(const std::string& key, NSObjectRef value)
{
    auto it = std::find_if(m_Entries.begin(), m_Entries.end(), [&](const Entry& e) { return e.first == key; });
    if (value == nullptr)
    {
        if (it != m_Entries.end())
            m_Entries.erase(it);
        return;
    }
    if (it != m_Entries.end())
        it->second = std::move(value);
    else
        m_Entries.emplace_back(key, std::move(value));
}

// The pointer is borrowed: it stays valid while the entry, or another shared reference, holds the
// object.
NSObject* NSDictionary::objectForKey(const std::string& key) const
{
    for (const Entry& e : m_Entries)
        if (e.first == key)
            return e.second.get();
    return nullptr;
}

std::vector<std::string> NSDictionary::allKeys() const
{
    std::vector<std::string> keys;
    keys.reserve(m_Entries.size());
    for (const Entry& e : m_Entries)
        keys.push_back(e.first);
    return keys;
}

NSSet::NSSet(std::vector<NSObjectRef> objects)
{
    // Going through addObject drops nulls and repeats, so the set may end up smaller than the list
    // given.
    for (NSObjectRef& object : objects)
        addObject(std::move(object));
}

void NSSet::addObject(NSObjectRef object)
{
    // Identity is the address, not the content: two separate strings with equal text are both
    // kept.
    if (object != nullptr && !containsObject(object.get()))
        m_Objects.push_back(std::move(object));
}

void NSSet::removeObject(const NSObject* object)
{
    m_Objects.erase(std::remove_if(m_Objects.begin(), m_Objects.end(),
                                   [&](const NSObjectRef& o) { return o.get() == object; }),
                    m_Objects.end());
}

bool NSSet::containsObject(const NSObject* object) const
{
    for (const NSObjectRef& o : m_Objects)
        if (o.get() == object)
            return true;
    return false;
}
