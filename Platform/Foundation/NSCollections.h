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
    // A new dictionary holding the same entries (the values are shared).
    std::shared_ptr<NSDictionary> copy() const
    {
        auto other = std::make_shared<NSDictionary>();
        other->m_Entries = m_Entries;
        return other;
    }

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

typedef NSDictionary NSMutableDictionary;

// An ordered list of objects; null elements are not kept.
class NSArray : public NSObject
{
public:
    NSArray() = default;
    explicit NSArray(std::vector<NSObjectRef> objects)
    {
        for (NSObjectRef& object : objects)
            addObject(std::move(object));
    }
    void addObject(NSObjectRef object)
    {
        if (object != nullptr)
            m_Objects.push_back(std::move(object));
    }
    size_t count() const { return m_Objects.size(); }
    NSObject* objectAtIndex(size_t index) const { return index < m_Objects.size() ? m_Objects[index].get() : nullptr; }
    const std::vector<NSObjectRef>& objects() const { return m_Objects; }
    const std::vector<NSObjectRef>& allObjects() const { return m_Objects; }

private:
    std::vector<NSObjectRef> m_Objects;
};

typedef NSArray NSMutableArray;

// A point in time as seconds since the reference date, 2001-01-01 00:00:00 UTC.
class NSDate : public NSObject
{
public:
    explicit NSDate(double secondsSinceReferenceDate = 0) : m_Seconds(secondsSinceReferenceDate) {}
    static std::shared_ptr<NSDate> dateWithTimeIntervalSinceReferenceDate(double seconds)
    {
        return std::make_shared<NSDate>(seconds);
    }
    // 978307200 seconds lie between 1970-01-01 and the reference date.
    static std::shared_ptr<NSDate> dateWithTimeIntervalSince1970(double seconds)
    {
        return std::make_shared<NSDate>(seconds - 978307200.0);
    }
    double timeIntervalSinceReferenceDate() const { return m_Seconds; }
    double timeIntervalSince1970() const { return m_Seconds + 978307200.0; }

private:
    double m_Seconds;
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

