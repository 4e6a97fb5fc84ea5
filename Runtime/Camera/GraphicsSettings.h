#pragma once

// Stand-in until the graphics settings are built: a global manager with no settings of its own.
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Utilities/StandInTrace.h"

class GraphicsSettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(GraphicsSettings, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    GraphicsSettings(MemLabelId label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}
    ~GraphicsSettings() override;

    // The render manager lives with the class.
    static void InitializeClass();
    static void CleanupClass();

    // Compiles the variants of the shaders the settings preload; there are no shaders yet.
    void WarmupPreloadedShaders() { standin::Trace("GraphicsSettings::WarmupPreloadedShaders"); }
};

template<class TransferFunction>
void GraphicsSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

// Null while slot 6 is empty.
GraphicsSettings* GetGraphicsSettingsPtr();
// Slot 6, for callers that run once the global managers are loaded.
GraphicsSettings& GetGraphicsSettings();

void RegisterClass_GraphicsSettings();
