#pragma once

#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "Runtime/Allocator/STLAllocator.h"

// Field renames the type-tree reader accepts: (type name, new field name) -> old field names.

struct CompareCStrings
{
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

// Type name first, then field name.
struct CompareCStringPairs
{
    bool operator()(const std::pair<const char*, const char*>& a, const std::pair<const char*, const char*>& b) const
    {
        const int order = std::strcmp(a.first, b.first);
        if (order != 0)
            return order < 0;
        return std::strcmp(a.second, b.second) < 0;
    }
};

enum { kNameConversionsLabelNumber = 30 }; // kMemSerialization

class AllowNameConversions
{
public:
    typedef std::set<const char*, CompareCStrings, stl_allocator<const char*, kNameConversionsLabelNumber> > OldNames;
    typedef std::pair<const char*, const char*> TypeAndName;
    typedef std::map<TypeAndName, OldNames, CompareCStringPairs,
                     stl_allocator<std::pair<const TypeAndName, OldNames>, kNameConversionsLabelNumber> >
        Map;

    // With ownsStrings the table keeps its own copies of the old names (not of the type and new names).
    explicit AllowNameConversions(bool ownsStrings) : m_OwnsStrings(ownsStrings) {}
    ~AllowNameConversions();

    bool OwnsStrings() const { return m_OwnsStrings; }
    Map& GetMap() { return m_Map; }
    const Map& GetMap() const { return m_Map; }

private:
    AllowNameConversions(const AllowNameConversions&) = delete;
    AllowNameConversions& operator=(const AllowNameConversions&) = delete;

    Map m_Map;
    bool m_OwnsStrings;
};

void RegisterAllowNameConversion(AllowNameConversions& table, const char* typeName, const char* oldName,
                                 const char* newName);
// Adds to the global table, which owns no copies: every name must outlive it.
void RegisterAllowNameConversion(const char* typeName, const char* oldName, const char* newName);

// The old names accepted for (typeName, newName), or null (also for a null table).
const AllowNameConversions::OldNames* GetAllowNameConversions(const AllowNameConversions* table, const char* typeName,
                                                              const char* newName);

// Exists from runtime start-up to shutdown; null outside that time.
AllowNameConversions* GetGlobalAllowNameConversions();
