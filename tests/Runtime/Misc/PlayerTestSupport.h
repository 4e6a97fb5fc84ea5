#pragma once

// Start-up of a whole engine for one test: each test runs in its own process (RuntimeCleanup destroys the
// allocators), so these helpers start from a fresh process.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Utilities/TestProbe.h"

class BuiltFile;
class DataBuilder;
struct SerializedFileWriteOptions;

// Records "<name>:Update", "<name>:FixedUpdate", "<name>:LateUpdate" in the test probe.
class TracingBehaviour : public Behaviour
{
    REGISTER_DERIVED_CLASS_WITH_ID(TracingBehaviour, Behaviour, 292)
public:
    TracingBehaviour(MemLabelId label, ObjectCreationMode mode)
        : Behaviour(label, mode), m_UpdateNode(this), m_FixedNode(this), m_LateNode(this)
    {
    }

    void Update() override;
    void FixedUpdate() override;
    void LateUpdate() override;
    void AddToManager() override;
    static void InitializeClass();
    void RemoveFromManager() override;

    std::string m_Name;
    // Update runs a whole frame from inside the frame.
    bool m_RunPlayerLoopInUpdate = false;
    // Run after the trace entry of each Update and FixedUpdate, when set.
    std::function<void()> m_OnUpdate;
    std::function<void()> m_OnFixedUpdate;
    // The quit message cancels the quit.
    static bool s_CancelQuit;

private:
    BehaviourListNode m_UpdateNode;
    BehaviourListNode m_FixedNode;
    BehaviourListNode m_LateNode;
};

class PlayerFixture : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Runtime start and a data folder whose "mainData" the data builder's library writes with the game's global
    // managers, which `adjust` may change (or add to) before the file is written; the manager of class
    // `leftOutClassID` is left out of the file.
    void PrepareBuiltRuntime(const std::function<void(BuiltFile& mainData)>& adjust = nullptr,
                             int leftOutClassID = -1);
    // The same with the builder at hand, so that further files, and references into them, join the build.
    void PrepareBuiltRuntimeWithFiles(const std::function<void(DataBuilder& builder, BuiltFile& mainData)>& build);
    // As above, the files written with the options (type trees, byte order).
    void PrepareBuiltRuntimeWithFiles(const std::function<void(DataBuilder& builder, BuiltFile& mainData)>& build,
                                      const SerializedFileWriteOptions& options);
    // Runtime start and a data folder the data builder's library writes whole, as the builder program does.
    void PrepareGameDataRuntime();
    // Runtime start over an empty data folder.
    void PrepareRuntimeWithoutMainData();
    // Start without and with graphics, then the first level; false at the first failing stage.
    bool StartPlayer();
    // Both stages and the first level, asserting each.
    void StartPlayerOrFail();

    // A new active game object holding a tracing behaviour.
    TracingBehaviour* AddBehaviour(const char* name);

    std::string m_DataFolder;
    std::string m_ApplicationFolder;
    bool m_CleanedUp = false;
    // Registers further test classes, when set, right after the tracing behaviour.
    static void (*s_RegisterTestClasses)();
};

// Frame-rate changes reported to the shell's callback.
std::vector<int>& FramerateChanges();

// The fixture runs the time manager on a virtual machine clock: each read moves it on by this many seconds first
// (0 by default), and the time manager reads it once per frame, so every frame lasts that long.
void SetTestFrameSeconds(double seconds);
