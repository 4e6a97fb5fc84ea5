#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Platform/Foundation/NSObject.h"

// Keys keep their insertion order, so readers see them in the order they were set.
class NSDictionary : public NSObject
{
public:
    typedef std::pair<std::string, NSObjectRef> Entry;

    NSDictionary() = default;

    // Replaces the value of an existing key in place; a null value removes the key.
    void setObject(const std::string& key, NSObjectRef value);
    NSObject* objectForKey(const std::string& key) const;
    template<class T> T* objectOfClassForKey(const std::string& key) const
    {
        return dynamic_cast<T*>(objectForKey(key));
    }

    size_t count() const { return m_Entries.size(); }
    const std::vector<Entry>& entries() const { return m_Entries; }
    std::vector<std::string> allKeys() const;

private:
    std::vector<Entry> m_Entries;
};

// An ordered set of distinct objects.
class NSSet : public NSObject
{
public:
    NSSet() = default;
    explicit NSSet(std::vector<NSObjectRef> objects);

    void addObject(NSObjectRef object);
    void removeObject(const NSObject* object);
    bool containsObject(const NSObject* object) const;
    size_t count() const { return m_Objects.size(); }
    NSObject* anyObject() const { return m_Objects.empty() ? nullptr : m_Objects.front().get(); }
    const std::vector<NSObjectRef>& allObjects() const { return m_Objects; }

private:
    std::vector<NSObjectRef> m_Objects;
};

// An ordered list of objects.
class NSArray : public NSObject
{
public:
    NSArray() = default;

    void addObject(NSObjectRef object) { m_Objects.push_back(std::move(object)); }
    size_t count() const { return m_Objects.size(); }
    NSObject* objectAtIndex(size_t index) const { return index < m_Objects.size() ? m_Objects[index].get() : nullptr; }
    const std::vector<NSObjectRef>& allObjects() const { return m_Objects; }

private:
    std::vector<NSObjectRef> m_Objects;
};
