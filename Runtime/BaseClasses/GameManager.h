#pragma once

#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/dynamic_array.h"

class AwakeFromLoadQueue;

// Base of the singleton managers; reached through the manager context.
class GameManager : public Object
{
    REGISTER_DERIVED_CLASS(GameManager, Object)
public:
    GameManager(MemLabelId label, ObjectCreationMode mode) : Object(label, mode) {}
    ~GameManager() override;

    // Takes the manager out of every context slot that holds it.
    void MainThreadCleanup() override;

    virtual void NetworkOnApplicationQuit() {}
    virtual void NetworkUpdate() {}
};

// A manager of the application, stored in the main data file.
class GlobalGameManager : public GameManager
{
    REGISTER_DERIVED_CLASS(GlobalGameManager, GameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    GlobalGameManager(MemLabelId label, ObjectCreationMode mode) : GameManager(label, mode) {}
    ~GlobalGameManager() override;

    const char* GetName() const override;
};

// A manager of the loaded scene.
class LevelGameManager : public GameManager
{
    REGISTER_DERIVED_CLASS(LevelGameManager, GameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    LevelGameManager(MemLabelId label, ObjectCreationMode mode) : GameManager(label, mode) {}
    ~LevelGameManager() override;

    const char* GetName() const override;
    virtual bool ShouldWriteForBuild() const { return true; }
};

template<class TransferFunction>
void GlobalGameManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

template<class TransferFunction>
void LevelGameManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

void RegisterClass_GameManager();
void RegisterClass_GlobalGameManager();
void RegisterClass_LevelGameManager();

// Loads the settings managers needed before graphics start from the main data file; the error text names the
// first one missing.
void PlayerLoadSettingsAndInput(KorvaStr& error, const KorvaStr& path);
// Loads every global manager from the main data file, creating missing ones from code.
void PlayerLoadGlobalManagers(KorvaStr& error, const KorvaStr& path);
// Refills every slot from the live managers; missing or duplicated global managers are listed in the error text.
void ResetManagerContextFromLoaded(KorvaStr& error);
// After a scene's objects were loaded: awakes the managers and fills the slots, creating missing ones from code.
void LoadManagers(AwakeFromLoadQueue& queue);
// The instance IDs of the level managers in the slots.
void CollectLevelGameManagers(dynamic_array<int>& instanceIDs, bool onlyWrittenForBuild);
void DestroyLevelManagers();
