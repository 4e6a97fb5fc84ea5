/*
 * Keeps the table that maps a type name and a field's current name to the older names accepted for
 * that field. Registration adds to a caller's table or to one global table, and lookup hands back
 * the set stored for the pair. The runtime's initialize and cleanup callbacks create and delete
 * the global table, so registrations into it have to come between the two.
 */
#include "Runtime/Serialize/TransferFunctions/TransferNameConversions.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
AllowNameConversions* s_GlobalNameConversions = nullptr;

void StaticInitializeNameConversions()
{
    if (s_GlobalNameConversions == nullptr)
        s_GlobalNameConversions = KORVA_NEW(AllowNameConversions, kMemSerialization)(false);
}

void StaticDestroyNameConversions()
{
    KORVA_DELETE(s_GlobalNameConversions, kMemSerialization);
}

RegisterRuntimeInitializeAndCleanup s_NameConversionsRegistration(StaticInitializeNameConversions,
                                                                  StaticDestroyNameConversions);
}

AllowNameConversions::~AllowNameConversions()
{
    if (!m_OwnsStrings)
        return;
    // The sets hold bare pointers, so destroying the map alone would not release the copies.
    for (Map::iterator it = m_Map.begin(); it != m_Map.end(); ++it)
        for (const char* name : it->second)
            KORVA_FREE(kMemSerialization, const_cast<char*>(name));
}

void RegisterAllowNameConversion(AllowNameConversions& table, const char* typeName, const char* oldName,
                                 const char* newName)
{
    const char* name = oldName;
    if (table.OwnsStrings())
    {
        const size_t length = std::strlen(oldName);
        char* copy = (char*)KORVA_MALLOC(kMemSerialization, length + 1);
        std::memcpy(copy, oldName, length + 1);
        name = copy;
    }
    // The set is created on first use and compares by text. Registering an old name twice keeps
    // the first pointer, and the second copy, now without an owner, is freed below.
    const bool added = table.GetMap()[AllowNameConversions::TypeAndName(typeName, newName)].insert(name).second;
    if (!added && table.OwnsStrings())
        KORVA_FREE(kMemSerialization, const_cast<char*>(name));
}

void RegisterAllowNameConversion(const char* typeName, const char* oldName, const char* newName)
{
    AllowNameConversions* table = GetGlobalAllowNameConversions();
    if (table == nullptr)
    {
        ErrorString("Name conversion registered before the runtime was initialised");
        return;
    }
    RegisterAllowNameConversion(*table, typeName, oldName, newName);
}

const AllowNameConversions::OldNames* GetAllowNameConversions(const AllowNameConversions* table, const char* typeName,
                                                              const char* newName)
{
    if (table == nullptr)
        return nullptr;
    AllowNameConversions::Map::const_iterator it =
        table->GetMap().find(AllowNameConversions::TypeAndName(typeName, newName));
    // The result points into the map: later registrations do not move it, but it ends with the
    // table.
    return it == table->GetMap().end() ? nullptr : &it->second;
}

AllowNameConversions* GetGlobalAllowNameConversions()
{
    return s_GlobalNameConversions;
}
