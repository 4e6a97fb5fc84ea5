/*
 * Passes loading, checking and clean-up on to the splat, tree and detail databases and the
 * heightmap, and tells the registered game objects about it. Loading sends kChangedFlushEverything
 * through NotifyUsers, and clean-up sends kChangedWillBeDestroyed.
 */
#include "Runtime/Terrain/TerrainData.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Terrain/Terrain.h"

IMPLEMENT_CLASS(TerrainData)
IMPLEMENT_OBJECT_SERIALIZE(TerrainData)

TerrainData::TerrainData(MemLabelId label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_SplatDatabase(this), m_TreeDatabase(*this), m_DetailDatabase(this, &m_TreeDatabase),
      m_Heightmap(this)
{
}

TerrainData::~TerrainData() {}

void TerrainData::AddUser(Korva::GameObject* user)
{
    // The users form a set and not a count: adding a game object twice leaves one entry, and a
    // single RemoveUser takes it out.
    m_Users.insert_one(PPtr<Korva::GameObject>(user));
}

void TerrainData::RemoveUser(Korva::GameObject* user)
{
    m_Users.erase_one(PPtr<Korva::GameObject>(user));
}

bool TerrainData::HasUser(Korva::GameObject* user) const
{
    return m_Users.count_one(PPtr<Korva::GameObject>(user)) != 0;
}

void TerrainData::NotifyUsers(ChangedFlags flags)
{
    // A copy: a receiver may add or remove users.
    const Users users = m_Users;
    for (const PPtr<Korva::GameObject>& user : users.c)
    {
        Korva::GameObject* gameObject = user;
        // A game object destroyed without being removed reads as null and is passed over.
        if (gameObject == nullptr)
            continue;
        // The terrain is told directly first, so it has handled the change by the time other
        // components receive the message.
        if (Terrain* terrain = gameObject->QueryComponent<Terrain>())
            terrain->OnTerrainChanged(flags);
        MessageData data;
        data.SetInt((int)flags);
        gameObject->SendMessageAny(kTerrainChanged, data);
    }
}

void TerrainData::AwakeFromLoadThreaded()
{
    Super::AwakeFromLoadThreaded();
    m_SplatDatabase.AwakeFromLoadThreaded();
    m_DetailDatabase.AwakeFromLoadThreaded();
}

void TerrainData::AwakeFromLoad(AwakeFromLoadMode awakeMode)
{
    Super::AwakeFromLoad(awakeMode);
    m_SplatDatabase.AwakeFromLoad(awakeMode);
    m_DetailDatabase.AwakeFromLoad(awakeMode);
    m_TreeDatabase.RefreshPrototypes();
    // Sent once the databases are awake. The heightmap's own AwakeFromLoad follows, so receivers
    // cannot count on it having run.
    NotifyUsers(kChangedFlushEverything);
    m_Heightmap.AwakeFromLoad();
}

void TerrainData::CheckConsistency()
{
    Super::CheckConsistency();
    m_TreeDatabase.ValidateTrees();
    m_DetailDatabase.ValidateDetails();
}

void TerrainData::MainThreadCleanup()
{
    // Must come first: users get to let go while the databases still hold their contents.
    NotifyUsers(kChangedWillBeDestroyed);
    m_SplatDatabase.MainThreadCleanup();
    m_TreeDatabase.MainThreadCleanup();
    m_DetailDatabase.MainThreadCleanup();
    Super::MainThreadCleanup();
}
