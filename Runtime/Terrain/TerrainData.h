/*
 * Keeps the databases and the heightmap by value, so they live exactly as long as the asset, and
 * hands out references to them. Whoever edits a part through such a reference calls NotifyUsers
 * with the matching flags to reach the terrains.
 */
#pragma once

// The asset behind a terrain: splat, tree and detail databases and the heightmap, loaded together, with the set of
// game objects that use it, which it tells about changes.
#include <type_traits>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Terrain/DetailDatabase.h"
#include "Runtime/Terrain/Heightmap.h"
#include "Runtime/Terrain/SplatDatabase.h"
#include "Runtime/Terrain/TreeDatabase.h"
#include "Runtime/Utilities/sorted_vector.h"

class TerrainData : public NamedObject
{
    REGISTER_DERIVED_CLASS(TerrainData, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Separate bits, so one notification can carry several changes, such as 1 + 2 = 3 for heights
    // and tree instances. The message carries them as an int.
    enum ChangedFlags
    {
        kChangedHeights = 1,
        kChangedTreeInstances = 2,
        kChangedPrecomputedError = 4,
        kChangedFlushEverything = 8,
        kChangedDirtyDetails = 16,
        kChangedWillBeDestroyed = 256
    };

    // Held as PPtr and not as raw pointers, so an entry whose game object is gone reads as null
    // instead of dangling.
    typedef sorted_vector<PPtr<Korva::GameObject>, std::less<PPtr<Korva::GameObject> >,
                          stl_allocator<PPtr<Korva::GameObject>, 55 /* kMemTerrain */> >
        Users;

    TerrainData(MemLabelId label, ObjectCreationMode mode);
    ~TerrainData() override;

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode awakeMode) override;
    void AwakeFromLoadThreaded() override;
    void CheckConsistency() override;

    void AddUser(Korva::GameObject* user);
    void RemoveUser(Korva::GameObject* user);
    bool HasUser(Korva::GameObject* user) const;
    void NotifyUsers(ChangedFlags flags);
    const Users& GetUsers() const { return m_Users; }

    SplatDatabase& GetSplatDatabase() { return m_SplatDatabase; }
    TreeDatabase& GetTreeDatabase() { return m_TreeDatabase; }
    DetailDatabase& GetDetailDatabase() { return m_DetailDatabase; }
    Heightmap& GetHeightmap() { return m_Heightmap; }
    const Heightmap& GetHeightmap() const { return m_Heightmap; }

private:
    SplatDatabase m_SplatDatabase;
    // Has to stay declared before m_DetailDatabase, whose constructor receives its address:
    // members are built in the order of declaration.
    TreeDatabase m_TreeDatabase;
    DetailDatabase m_DetailDatabase;
    Heightmap m_Heightmap;
    Users m_Users;
};

template<class TransferFunction>
void TerrainData::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_SplatDatabase, "m_SplatDatabase", (TransferMetaFlags)1);
    // The tree database has no entry of its own here; the detail database was given a pointer to
    // it. m_Users is not stored either, so terrains have to register again after loading.
    transfer.Transfer(m_DetailDatabase, "m_DetailDatabase", (TransferMetaFlags)1);
    transfer.Transfer(m_Heightmap, "m_Heightmap", (TransferMetaFlags)1);
}

void RegisterClass_TerrainData();
