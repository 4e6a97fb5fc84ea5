/*
 * Records what the scene manager sends and then passes light, environment and clear calls on to
 * the base class, so the base's own state stays in step with the log. Tests steer the client
 * through public fields, which the getters return as they stand at the moment of the call.
 */
#pragma once

// A GI client that logs every call it gets, with its job arrays; flags, active flag and processing order settable.
#include <functional>
#include <string>
#include <vector>

#include "Runtime/GI/GISceneManager.h"

class RecordingGIClient : public GISceneManagerClient
{
public:
    // Copies of the arrays of one UpdateLights call, so that tests can look at them after the
    // update has returned.
    struct LightCall
    {
        std::vector<LightData> added;
        std::vector<LightData> removed;
        int lightCount = 0;
    };

    int GetClientProcessingOrder() const override { return m_Order; }
    int GetCallbackFlags() override { return m_Flags; }
    void OnEnterPlayMode() override { Log("OnEnterPlayMode"); }
    void OnLeavePlayMode() override { Log("OnLeavePlayMode"); }
    void SceneLoadedRuntime(const KorvaStr& scenePath) override
    {
        Log("SceneLoadedRuntime " + std::string(scenePath.c_str()));
    }
    bool IsDone() const override { return true; }
    void ClearIsDone() override {}
    void PreUpdate() override
    {
        Log("PreUpdate");
        if (m_OnPreUpdate)
            m_OnPreUpdate();
    }
    void UpdateLights(JobArray<LightData, LightData>& changes, int lightCount) override
    {
        Log("UpdateLights");
        LightCall call;
        call.added.assign(changes.added.begin(), changes.added.end());
        call.removed.assign(changes.removed.begin(), changes.removed.end());
        call.lightCount = lightCount;
        m_LightCalls.push_back(call);
        // The base call keeps m_Lights up to date, which the tests read alongside the log.
        GISceneManagerClient::UpdateLights(changes, lightCount);
    }
    void UpdateEnvironmentLighting(const Hash128& hash) override
    {
        Log("UpdateEnvironmentLighting");
        m_EnvironmentCalls.push_back(hash);
        GISceneManagerClient::UpdateEnvironmentLighting(hash);
    }
    void PostUpdate() override { Log("PostUpdate"); }
    void Clear() override
    {
        Log("Clear");
        GISceneManagerClient::Clear();
    }
    bool GetActive() const override { return m_Active; }

    void Log(const std::string& call)
    {
        // With the name a, the call Clear is logged as a:Clear; without a name it stays Clear.
        const std::string line = m_Name.empty() ? call : m_Name + ":" + call;
        m_Log.push_back(line);
        if (m_SharedLog != nullptr)
            m_SharedLog->push_back(line);
    }

    std::string m_Name;
    int m_Flags = kPreUpdate | kUpdateLights | kUpdateEnvironmentLighting | kPostUpdate;
    int m_Order = 0;
    bool m_Active = true;
    // Runs inside PreUpdate after the call is logged, so a test can change the client in
    // mid-frame.
    std::function<void()> m_OnPreUpdate;
    std::vector<std::string> m_Log;
    // Not owned. When set, it gets the same lines as m_Log, which lets several clients record one
    // common sequence.
    std::vector<std::string>* m_SharedLog = nullptr;
    std::vector<LightCall> m_LightCalls;
    std::vector<Hash128> m_EnvironmentCalls;
};
