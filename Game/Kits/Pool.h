#pragma once

// The object pool: named pools of reusable instances. A SpawnPool is a scene component; its transform is the
// group its instances live under. Spawn reuses a despawned instance of the prefab or makes one, and tells it
// "OnSpawned"; Despawn deactivates it and keeps it (with the pool's instances below it) for reuse.
#include <cstdint>
#include <string>

#include "KorvaEngine/GameObject.h"
#include "KorvaEngine/MathTypes.h"
#include "KorvaEngine/Particles.h"
#include "Platform/ScriptRuntime/GCContainers.h"

namespace Game
{
struct SpawnPool : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;

    // The name the pool registers under (serialized).
    BrannocString* poolName;

    // One instance the pool made, of the prefab with the instance ID.
    struct Item
    {
        int32_t prefabID;
        KorvaEngine::Transform* instance;
        bool spawned;
    };
    // A spawned effect waiting for its systems to stop, from readyTime (its start delay) on.
    struct Watch
    {
        KorvaEngine::Transform* instance;
        float readyTime;
    };
    struct State
    {
        brannoc::GCVector<Item> items;
        brannoc::GCVector<Watch> watches;
    };
    // Collected memory, made on first use.
    State* m_State;

    std::string PoolName();
    KorvaEngine::Ref<KorvaEngine::Transform> group() { return transform(); }

    // The transform of an active instance of the prefab at the pose; null (and an error) for a null prefab.
    KorvaEngine::Ref<KorvaEngine::Transform> Spawn(const KorvaEngine::Ref<KorvaEngine::GameObject>& prefab,
                                                   const KorvaEngine::Vector3& position,
                                                   const KorvaEngine::Quaternion& rotation);
    KorvaEngine::Ref<KorvaEngine::Transform> Spawn(const KorvaEngine::Ref<KorvaEngine::Transform>& prefab,
                                                   const KorvaEngine::Vector3& position,
                                                   const KorvaEngine::Quaternion& rotation);
    // An effect: spawned as its object is, and despawned by the pool once its systems have stopped.
    KorvaEngine::Ref<KorvaEngine::ParticleSystem> Spawn(const KorvaEngine::Ref<KorvaEngine::ParticleSystem>& prefab,
                                                        const KorvaEngine::Vector3& position,
                                                        const KorvaEngine::Quaternion& rotation);
    // Deactivates the instance and the pool's spawned instances below it, and keeps them under the group.
    void Despawn(const KorvaEngine::Ref<KorvaEngine::Transform>& instance);
    // Whether the transform is an instance of this pool that is out (spawned).
    bool IsSpawned(const KorvaEngine::Ref<KorvaEngine::Transform>& instance);

    void Awake();
    void OnDestroy();
    void Update();

private:
    State& GetState();
    // Forgets the instances that were destroyed by others.
    void DropDestroyed();
    void DespawnItem(size_t index);
};

// The registered pools by name, as PoolManager::Pools["MainPool"].
class PoolTable
{
public:
    // The pool of the name; null, with an error logged, when none is registered.
    KorvaEngine::Ref<SpawnPool> operator[](const char* name) const;
    bool ContainsKey(const char* name) const;
    int Count() const;

    void Add(SpawnPool* pool);
    void Remove(SpawnPool* pool);

private:
    // Static data, so its collected storage stays reachable.
    mutable brannoc::GCVector<SpawnPool*> m_Pools;
};

struct PoolManager
{
    static PoolTable Pools;
};

void RegisterPoolClasses(BrannocImage* image);
}
