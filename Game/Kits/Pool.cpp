/*
 * Keeps instances of prefabs for reuse and finds pools by name. Spawn takes a free item with the
 * prefab's instance ID or instantiates a new one, and Despawn marks the item free again. Particle
 * effects also get a watch, which Update polls to despawn them once they stop. A pool enters the
 * global table in Awake and leaves it in OnDestroy, so lookups by name work only between the two.
 */
#include "Game/Kits/Pool.h"

#include <new>

#include "KorvaEngine/Debug.h"
#include "KorvaEngine/Time.h"
#include "KorvaEngine/Transform.h"

namespace Game
{
using namespace KorvaEngine;

BrannocClass* SpawnPool::s_Class = nullptr;
PoolTable PoolManager::Pools;

namespace
{
void Warn(const std::string& text)
{
    Debug::LogWarning(brannoc::NewString(text.c_str()));
}
void Error(const std::string& text)
{
    Debug::LogError(brannoc::NewString(text.c_str()));
}

// Compares instance IDs instead of addresses; null matches nothing, not even another null.
bool SameObject(const Object* a, const Object* b)
{
    return a != nullptr && b != nullptr && a->m_InstanceID == b->m_InstanceID;
}

// Whether t is below (or is) root.
bool IsAtOrBelow(Transform* t, Transform* root)
{
    // The walk begins at t itself and ends when a parent comes back null, that is, above the top
    // of the hierarchy.
    for (Ref<Transform> at(t); at; at = at->parent())
        if (SameObject(at.Get(), root))
            return true;
    return false;
}
}

std::string SpawnPool::PoolName()
{
    return poolName != nullptr ? brannoc::ToUTF8(poolName) : std::string();
}

SpawnPool::State& SpawnPool::GetState()
{
    if (m_State == nullptr)
    {
        void* memory = brannoc::AllocateCollected(sizeof(State), false);
        if (memory == nullptr)
            brannoc::RaiseNew("System", "OutOfMemoryException", "");
        // The allocator returns plain memory, so placement new has to construct the two vectors.
        // The State stays where it is from then on, but its elements can move when a vector grows.
        m_State = new (memory) State();
    }
    return *m_State;
}

void SpawnPool::DropDestroyed()
{
    State& state = GetState();
    // Other code may destroy an instance the pool still lists. Spawn, Despawn and Update call this
    // first, because they go on to use the listed transforms.
    std::erase_if(state.items, [](const Item& item) { return !Ref<Transform>(item.instance); });
    std::erase_if(state.watches, [](const Watch& watch) { return !Ref<Transform>(watch.instance); });
}

Ref<Transform> SpawnPool::Spawn(const Ref<GameObject>& prefab, const Vector3& position, const Quaternion& rotation)
{
    if (!prefab)
    {
        Error("SpawnPool " + PoolName() + ": cannot spawn a null prefab.");
        return Ref<Transform>();
    }
    DropDestroyed();
    const int32_t prefabID = prefab->GetInstanceID();
    Ref<Transform> instance;
    // The first free item of the prefab wins: with two items for ID 40, one spawned and one free,
    // the free one is returned. It is marked spawned before any script hears of it, so a Spawn
    // nested in OnSpawned cannot hand out the same instance.
    for (Item& item : GetState().items)
        if (item.prefabID == prefabID && !item.spawned)
        {
            item.spawned = true;
            instance = Ref<Transform>(item.instance);
            break;
        }
    if (!instance)
    {
        Ref<GameObject> made = Cast<GameObject>(Object::Instantiate(prefab.Get(), position, rotation).Get());
        instance = made->transform();
        GetState().items.push_back(Item{prefabID, instance.Get(), true});
    }
    // A reused instance still has its old pose, so position and rotation are set again after
    // parenting. Activation follows, so scripts that wake up or receive OnSpawned already see the
    // final pose.
    instance->SetParent(group(), true);
    instance->set_position(position);
    instance->set_rotation(rotation);
    Ref<GameObject> go = instance->gameObject();
    go->SetActive(true);
    go->BroadcastMessage("OnSpawned", SendMessageOptions::DontRequireReceiver);
    return instance;
}

Ref<Transform> SpawnPool::Spawn(const Ref<Transform>& prefab, const Vector3& position, const Quaternion& rotation)
{
    if (!prefab)
    {
        Error("SpawnPool " + PoolName() + ": cannot spawn a null prefab.");
        return Ref<Transform>();
    }
    // Items are keyed by the game object's ID, so spawning by transform, by game object or by
    // particle system shares the same free instances.
    return Spawn(prefab->gameObject(), position, rotation);
}

Ref<ParticleSystem> SpawnPool::Spawn(const Ref<ParticleSystem>& prefab, const Vector3& position,
                                     const Quaternion& rotation)
{
    if (!prefab)
    {
        Error("SpawnPool " + PoolName() + ": cannot spawn a null prefab.");
        return Ref<ParticleSystem>();
    }
    Ref<Transform> instance = Spawn(prefab->gameObject(), position, rotation);
    if (!instance)
        return Ref<ParticleSystem>();
    Ref<ParticleSystem> system = instance->GetComponent<ParticleSystem>();
    // The instance may have been despawned by its own OnSpawned already.
    if (system && IsSpawned(instance))
        GetState().watches.push_back(Watch{instance.Get(), Time::time() + system->startDelay()});
    return system;
}

bool SpawnPool::IsSpawned(const Ref<Transform>& instance)
{
    if (!instance)
        return false;
    for (const Item& item : GetState().items)
        if (SameObject(item.instance, instance.Get()))
            return item.spawned;
    return false;
}

void SpawnPool::Despawn(const Ref<Transform>& instance)
{
    // Comes before the null test, so even a call with a null instance tidies the lists.
    DropDestroyed();
    if (!instance)
        return;
    State& state = GetState();
    // The list's size stands for "not found", as no valid index can equal it.
    size_t index = state.items.size();
    for (size_t i = 0; i < state.items.size(); ++i)
        if (SameObject(state.items[i].instance, instance.Get()))
            index = i;
    if (index == state.items.size())
    {
        Error("SpawnPool " + PoolName() + ": " + instance->name() + " is not an instance of this pool.");
        return;
    }
    if (!state.items[index].spawned)
    {
        Warn("SpawnPool " + PoolName() + ": " + instance->name() + " has already been despawned.");
        return;
    }
    // The instance and the pool's spawned instances below it, each kept as its own object.
    std::vector<Transform*> below;
    // Collected before anything is despawned, since DespawnItem moves each instance directly under
    // the group. Done one by one, a nested instance would no longer be below its old parent and
    // would be missed. The walk counts the instance itself as below, so it is in the list too.
    for (const Item& item : state.items)
        if (item.spawned && IsAtOrBelow(item.instance, instance.Get()))
            below.push_back(item.instance);
    // Each entry's index is looked up anew instead of being remembered, and the spawned test skips
    // one that has been despawned in the meantime.
    for (Transform* t : below)
        for (size_t i = 0; i < GetState().items.size(); ++i)
            if (GetState().items[i].instance == t && GetState().items[i].spawned)
            {
                DespawnItem(i);
                break;
            }
}

void SpawnPool::DespawnItem(size_t index)
{
    Item& item = GetState().items[index];
    item.spawned = false;
    // The transform is copied out of the item here and the item reference is not used again, so
    // later changes to the list cannot leave it dangling.
    Ref<Transform> instance(item.instance);
    // Without this, a watch from the former use could despawn the instance after it has been
    // spawned again.
    std::erase_if(GetState().watches, [&](const Watch& watch) { return watch.instance == instance.Get(); });
    // Left-over particles are removed so that they do not reappear at the next spawn.
    if (Ref<ParticleSystem> system = instance->GetComponent<ParticleSystem>())
        system->Clear(true);
    instance->gameObject()->SetActive(false);
    instance->SetParent(group(), true);
}

void SpawnPool::Awake()
{
    PoolManager::Pools.Add(this);
}

void SpawnPool::OnDestroy()
{
    PoolManager::Pools.Remove(this);
}

void SpawnPool::Update()
{
    // Reads m_State directly instead of through GetState, so a pool that never spawned anything
    // allocates no state just by updating.
    if (m_State == nullptr || m_State->watches.empty())
        return;
    DropDestroyed();
    const float now = Time::time();
    // Collected first: despawning changes the list.
    std::vector<Transform*> stopped;
    for (const Watch& watch : GetState().watches)
    {
        // An effect spawned at 10 s with a start delay of 1.5 s is first looked at from 11.5 s on,
        // so it is not taken for stopped before it has begun.
        if (now < watch.readyTime)
            continue;
        // An instance that has lost its particle system counts as stopped, since nothing else
        // would end its watch.
        Ref<ParticleSystem> system = Ref<Transform>(watch.instance)->GetComponent<ParticleSystem>();
        if (!system || !system->IsAlive(true))
            stopped.push_back(watch.instance);
    }
    // Checked again because despawning one effect also despawns those below it; without the check,
    // Despawn would warn about these as already despawned.
    for (Transform* t : stopped)
        if (IsSpawned(Ref<Transform>(t)))
            Despawn(Ref<Transform>(t));
}

Ref<SpawnPool> PoolTable::operator[](const char* name) const
{
    // The Ref test stands before PoolName, so the name of a destroyed pool is never read.
    for (SpawnPool* pool : m_Pools)
        if (Ref<SpawnPool>(pool) && pool->PoolName() == name)
            return Ref<SpawnPool>(pool);
    Error(std::string("PoolManager: there is no pool named ") + (name != nullptr ? name : "null") + ".");
    return Ref<SpawnPool>();
}

bool PoolTable::ContainsKey(const char* name) const
{
    for (SpawnPool* pool : m_Pools)
        if (Ref<SpawnPool>(pool) && name != nullptr && pool->PoolName() == name)
            return true;
    return false;
}

// Counts live pools only, dropping destroyed ones as it goes; the list is mutable so that this
// const method can do so.
int PoolTable::Count() const
{
    std::erase_if(m_Pools, [](SpawnPool* pool) { return !Ref<SpawnPool>(pool); });
    return static_cast<int>(m_Pools.size());
}

void PoolTable::Add(SpawnPool* pool)
{
    // A later pool of the same name takes the name over.
    const std::string name = pool->PoolName();
    // Also drops the pool's own earlier entry, so adding it twice leaves one. If a second pool
    // called "Main" is added, the first keeps working for those who hold it but is no longer found
    // by name.
    std::erase_if(m_Pools, [&](SpawnPool* p) { return p == pool || !Ref<SpawnPool>(p) || p->PoolName() == name; });
    m_Pools.push_back(pool);
}

void PoolTable::Remove(SpawnPool* pool)
{
    // Matches by address and not by name, so destroying a pool whose name was taken over does not
    // remove its successor.
    std::erase_if(m_Pools, [&](SpawnPool* p) { return p == pool; });
}

namespace
{
// Makes one thunk for each member function given as template argument; the callbacks take no
// arguments and return nothing, hence the ignored array and the null result.
template<void (SpawnPool::*Callback)()>
BrannocObject* CallbackThunk(BrannocObject* self, void**)
{
    (static_cast<SpawnPool*>(self)->*Callback)();
    return nullptr;
}
}

void RegisterPoolClasses(BrannocImage* image)
{
    SpawnPool::s_Class = brannoc::DefineClass(
        image, {.name = "SpawnPool", .parent = DizeVevozidez::s_Class, .size = sizeof(SpawnPool)});
    // The runtime reaches the field by its offset, so the declared type has to agree with the C++
    // member.
    brannoc::AddField(SpawnPool::s_Class, {.name = "poolName",
                                           .type = brannoc_class_get_type(brannoc::Core().String),
                                           .offset = brannoc::FieldOffset(&SpawnPool::poolName)});
    brannoc::AddMethod(SpawnPool::s_Class, {.name = "Awake", .thunk = &CallbackThunk<&SpawnPool::Awake>});
    brannoc::AddMethod(SpawnPool::s_Class, {.name = "OnDestroy", .thunk = &CallbackThunk<&SpawnPool::OnDestroy>});
    brannoc::AddMethod(SpawnPool::s_Class, {.name = "Update", .thunk = &CallbackThunk<&SpawnPool::Update>});
}
}
