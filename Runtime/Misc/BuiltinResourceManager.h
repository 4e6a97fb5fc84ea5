#pragma once

// The objects of the engine's built-in resources file, found by class and name.
#include <cstdint>
#include <vector>

#include "Runtime/Utilities/KorvaStr.h"

class BrannocScriptManager;
class Object;

class BuiltinResourceManager
{
public:
    struct Resource
    {
        const char* name;
        int classID;
        int64_t localIdentifier;
        int instanceID;
    };
    // A row of the built-in table: local identifier, name, class name.
    struct Row
    {
        int64_t localIdentifier;
        const char* name;
        const char* className;
    };

    static const char kResourcePath[];

    // Fills the table once; rows whose class is not registered are left out. The script rows join the scripts of
    // the scripting manager when there is one (RegisterScripts).
    void InitializeResources();
    // Adds the table's script rows to the set, so that script components of built-in classes can be added by
    // class name. The scripting manager calls it when it is loaded after the table was filled.
    void RegisterScripts(BrannocScriptManager& scripts) const;
    bool IsInitialized() const { return m_Initialized; }

    // Exact name (case-sensitive) and exact class; 0 when there is no such record.
    int GetResourceInstanceID(int classID, const char* name) const;
    // The loaded object, or null (with a logged error, except for names not allowed before initialisation).
    Object* GetResource(int classID, const char* name) const;

    const std::vector<Resource>& GetResources() const { return m_Resources; }
    static const Row* GetRows(int& count);

private:
    std::vector<Resource> m_Resources; // by name (strcmp), then class ID
    KorvaStr m_ResourcePath;
    bool m_Initialized = false;
};

// The table lives from runtime start to runtime clean-up (its instance IDs belong to that run's persistent
// manager). GetBuiltinResourceManager makes it when asked outside that span.
BuiltinResourceManager& GetBuiltinResourceManager();
BuiltinResourceManager* GetBuiltinResourceManagerPtr();
void CreateBuiltinResourceManager();
// Called once by the graphics start-up.
void InitializeAllBuiltinResources();
void CleanupBuiltinResourceManager();
