/*
 * Runs the GI clients through a fixed per-frame cycle and forwards play mode and scene load events
 * to them. The player loop and global callbacks reach the single manager through free functions
 * that look up the global pointer. Update gathers the active clients, then narrows them by
 * callback flag for each stage: pre-update, lights, environment lighting, post-update. Lights and
 * environment are hashed afresh and compared with what the client last stored, so a client hears
 * about them when something differs. In legacy GI mode the cycle and the forwarded events are
 * skipped.
 */
#include "Runtime/GI/GISceneManager.h"

#include <algorithm>

#include "Runtime/Camera/Light.h"
#include "Runtime/GI/GISceneHashing.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Utilities/GlobalCallbacks.h"

GISceneManager* gGISceneManager = nullptr;

namespace
{
// Missing lightmap settings count as not legacy, so the callers carry on in that case.
bool IsLegacyGIMode()
{
    LightmapSettings* settings = GetLightmapSettingsPtr();
    return settings != nullptr && settings->GetGIModeWord() == LightmapSettings::kGIModeLegacy;
}

// Callback lists hold plain function pointers, so these forwards find the manager at call time and
// do nothing while there is none.
void EnterPlayModeForward()
{
    if (gGISceneManager != nullptr)
        gGISceneManager->OnEnterPlayMode();
}

void LeavePlayModeForward()
{
    if (gGISceneManager != nullptr)
        gGISceneManager->OnLeavePlayMode();
}

void UpdateForward()
{
    if (gGISceneManager != nullptr)
        gGISceneManager->Update();
}
}

// Repeated calls keep the existing manager. The constructor registers the forwards before the
// global is assigned, which their null test allows for.
void GISceneManager::InitializeClass()
{
    if (gGISceneManager == nullptr)
        gGISceneManager = KORVA_NEW(GISceneManager, kMemGI)();
}

void GISceneManager::CleanupClass()
{
    if (gGISceneManager != nullptr)
        KORVA_DELETE(gGISceneManager, kMemGI);
}

// The destructor leaves the two play mode forwards registered, so a manager created later must
// check first; registering twice would deliver the event twice.
GISceneManager::GISceneManager() : m_Clients(kMemDynamicArray), m_Active(kMemDynamicArray), m_Step(kMemDynamicArray)
{
    GlobalCallbacks& callbacks = GlobalCallbacks::Get();
    if (!callbacks.enterPlayModePostStart.IsRegistered(EnterPlayModeForward))
        callbacks.enterPlayModePostStart.Register(EnterPlayModeForward);
    if (!callbacks.exitPlayMode.IsRegistered(LeavePlayModeForward))
        callbacks.exitPlayMode.Register(LeavePlayModeForward);
    gPlayerLoopCallbacks.GISceneManagerUpdate = UpdateForward;
}

GISceneManager::~GISceneManager()
{
    // The forwards test the global pointer, so they may stay; the loop slot is ours to clear.
    if (gPlayerLoopCallbacks.GISceneManagerUpdate == UpdateForward)
        gPlayerLoopCallbacks.GISceneManagerUpdate = nullptr;
}

// Keeps the list sorted after each addition, which fixes the order of the later calls. Clients
// with equal order have no guaranteed sequence, as std::sort is not stable. Duplicates are not
// filtered, and the manager does not own the client, so it must be detached before it is
// destroyed.
void GISceneManager::AttachRuntime(GISceneManagerClient* client)
{
    m_Clients.push_back(client);
    std::sort(m_Clients.begin(), m_Clients.end(), SortByProcessingOrder);
}

// Removes one entry and keeps the order of the rest. An unknown client is ignored.
void GISceneManager::DetachRuntime(GISceneManagerClient* client)
{
    Clients::iterator it = std::find(m_Clients.begin(), m_Clients.end(), client);
    if (it != m_Clients.end())
        m_Clients.erase(it);
}

// Runs in legacy mode too, unlike the event forwards. It walks m_Clients directly, so a client
// must not attach or detach from inside the call.
void GISceneManager::Clear()
{
    for (GISceneManagerClient* client : m_Clients)
        if (client != nullptr)
            client->Clear();
}

void GISceneManager::OnEnterPlayMode()
{
    if (IsLegacyGIMode())
        return;
    for (GISceneManagerClient* client : m_Clients)
        if (client != nullptr)
            client->OnEnterPlayMode();
}

void GISceneManager::OnLeavePlayMode()
{
    if (IsLegacyGIMode())
        return;
    for (GISceneManagerClient* client : m_Clients)
        if (client != nullptr)
            client->OnLeavePlayMode();
}

void GISceneManager::SceneLoadedRuntime(const KorvaStr& scenePath)
{
    if (IsLegacyGIMode())
        return;
    for (GISceneManagerClient* client : m_Clients)
        if (client != nullptr)
            client->SceneLoadedRuntime(scenePath);
}

void GISceneManager::Update()
{
    if (IsLegacyGIMode())
        return;
    Clients& active = m_Active;
    // GetActiveClients appends, so last frame's entries have to go first.
    active.resize_uninitialized(0);
    if (!GetActiveClients(m_Clients, active))
        return;
    Clients& step = m_Step;
    // Flags are asked for again before each stage, whereas activity was settled once above. A
    // client whose flags are 8 | 16 = 24 gets lights and environment but neither pre- nor
    // post-update.
    GetClientsForCallback(active, step, GISceneManagerClient::kPreUpdate);
    gi::PreUpdate(step);
    GetClientsForCallback(active, step, GISceneManagerClient::kUpdateLights);
    gi::UpdateLights(step);
    GetClientsForCallback(active, step, GISceneManagerClient::kUpdateEnvironmentLighting);
    gi::UpdateEnvironmentLighting(step);
    GetClientsForCallback(active, step, GISceneManagerClient::kPostUpdate);
    gi::PostUpdate(step);
}

// Null entries sort behind real clients, even those with the largest order value. Two nulls
// compare as false both ways, as std::sort requires.
bool SortByProcessingOrder(const GISceneManagerClient* a, const GISceneManagerClient* b)
{
    if (a == nullptr)
        return false;
    if (b == nullptr)
        return true;
    return a->GetClientProcessingOrder() < b->GetClientProcessingOrder();
}

bool GetActiveClients(const GISceneManager::Clients& clients, GISceneManager::Clients& out)
{
    bool any = false;
    for (GISceneManagerClient* client : clients)
    {
        if (client != nullptr && client->GetActive())
        {
            out.push_back(client);
            any = true;
        }
    }
    return any;
}

// Empties the output before reading the input, so the two must be different lists. The input must
// hold no null, which GetActiveClients ensures.
void GetClientsForCallback(const GISceneManager::Clients& active, GISceneManager::Clients& out, int flag)
{
    out.resize_uninitialized(0);
    for (GISceneManagerClient* client : active)
        if ((client->GetCallbackFlags() & flag) == flag)
            out.push_back(client);
}

namespace gi
{
void PreUpdate(const GISceneManager::Clients& clients)
{
    for (GISceneManagerClient* client : clients)
        client->PreUpdate();
}

void PostUpdate(const GISceneManager::Clients& clients)
{
    for (GISceneManagerClient* client : clients)
        client->PostUpdate();
}

// Lights are gathered and hashed separately for each client because its type filter decides which
// ones count.
void UpdateLights(const GISceneManager::Clients& clients)
{
    for (GISceneManagerClient* client : clients)
    {
        dynamic_array<Light*> lights(kMemTempAlloc);
        ExtractLights(lights, client->GetLightsTypeFilter());
        SortedHashArray<LightData, DefaultHashFunctor> current(kMemTempAlloc);
        current.reserve(lights.size());
        for (Light* light : lights)
        {
            LightData data;
            data.hash = ComputeHashForLight(*light);
            data.instanceID = light->GetInstanceID();
            current.push_back(data);
        }
        JobArray<LightData, LightData> changes;
        // The stored list is the baseline, and updating it is the client's job in UpdateLights. If
        // an override leaves it untouched, the same changes are reported again next frame. The
        // count passed is that of all current lights, not of the changes.
        if (CompareHashes(client->m_Lights, current, changes) > 0)
            client->UpdateLights(changes, (int)current.size());
    }
}

// The client supplies the hash itself and must store it when told; otherwise this call repeats
// every frame.
void UpdateEnvironmentLighting(const GISceneManager::Clients& clients)
{
    for (GISceneManagerClient* client : clients)
    {
        const Hash128 hash = client->ComputeHashForEnvironmentLighting();
        if (hash != client->m_EnvironmentHash)
            client->UpdateEnvironmentLighting(hash);
    }
}
}
