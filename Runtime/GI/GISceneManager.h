#pragma once

// The process-wide GI scene manager: keeps the GI clients and feeds them, once a frame, what changed in the
// scene's lights and environment lighting.
#include "Runtime/GI/GISceneManagerClient.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/dynamic_array.h"

class GISceneManager;
extern GISceneManager* gGISceneManager;

class GISceneManager
{
public:
    typedef dynamic_array<GISceneManagerClient*> Clients;
    // A scene's GI data lives in this folder next to the scene file, in a folder named after the scene.
    static constexpr const char* kPlayerDataFolder = "GI";

    static void InitializeClass();
    static void CleanupClass();
    static bool IsAvailable() { return gGISceneManager != nullptr; }
    static GISceneManager* Get() { return gGISceneManager; }

    GISceneManager();
    ~GISceneManager();

    void AttachRuntime(GISceneManagerClient* client);
    void DetachRuntime(GISceneManagerClient* client);

    void Clear();
    void OnEnterPlayMode();
    void OnLeavePlayMode();
    void SceneLoadedRuntime(const KorvaStr& scenePath);
    void Update();

    const Clients& GetClients() const { return m_Clients; }

private:
    Clients m_Clients;
    // Update's lists of this frame's active clients and of one callback's; their room is kept between frames.
    Clients m_Active;
    Clients m_Step;
};

bool SortByProcessingOrder(const GISceneManagerClient* a, const GISceneManagerClient* b);
bool GetActiveClients(const GISceneManager::Clients& clients, GISceneManager::Clients& out);
void GetClientsForCallback(const GISceneManager::Clients& active, GISceneManager::Clients& out, int flag);

namespace gi
{
void PreUpdate(const GISceneManager::Clients& clients);
void UpdateLights(const GISceneManager::Clients& clients);
void UpdateEnvironmentLighting(const GISceneManager::Clients& clients);
void PostUpdate(const GISceneManager::Clients& clients);
}
