#pragma once

// Lower-case resource paths to the objects stored under them, and per resource the objects to load before it.
#include <map>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/KorvaStr.h"

class ResourceManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(ResourceManager, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef std::multimap<KorvaStr, PPtr<Object> > Container;
    typedef std::pair<Container::iterator, Container::iterator> Range;

    struct Dependency
    {
        PPtr<Object> m_Object;
        std::vector<PPtr<Object> > m_Dependencies;

        static const char* GetTypeString() { return "ResourceManager_Dependency"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(m_Object, "m_Object");
            transfer.Transfer(m_Dependencies, "m_Dependencies");
        }
        bool operator<(const Dependency& other) const
        {
            return m_Object.GetInstanceID() < other.m_Object.GetInstanceID();
        }
    };
    typedef std::vector<Dependency> DependencyContainer;

    ResourceManager(MemLabelId label, ObjectCreationMode mode);
    ~ResourceManager() override;

    bool ShouldIgnoreInGarbageDependencyTracking() override { return true; }

    // The exact match of the lower-cased path; nothing else is normalised.
    Range GetPathRange(const KorvaStr& path);
    // Loads what the resource needs: the scripts first, then everything.
    void PreloadDependencies(int instanceID);

    Container& GetContainer() { return m_Container; }
    DependencyContainer& GetDependentAssets() { return m_DependentAssets; }
    // Keeps the dependency records sorted for the lookups; reading does it itself.
    void SortDependentAssets();

private:
    void PreloadDependenciesRecursive(int instanceID, bool scriptsOnly, std::vector<int>& visited);

    Container m_Container;
    DependencyContainer m_DependentAssets;
};

ResourceManager& GetResourceManager();
ResourceManager* GetResourceManagerPtr();

template<class TransferFunction>
void ResourceManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Container, "m_Container");
    transfer.Transfer(m_DependentAssets, "m_DependentAssets");
    if (transfer.IsReading())
        SortDependentAssets();
}
void RegisterClass_ResourceManager();
