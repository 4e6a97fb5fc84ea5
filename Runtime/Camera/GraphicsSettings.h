#pragma once

// Stand-in until the graphics settings are built: a global manager with no settings of its own.
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"

class GraphicsSettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(GraphicsSettings, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    GraphicsSettings(MemLabelId label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}
    ~GraphicsSettings() override;
};

template<class TransferFunction>
void GraphicsSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

// Null while slot 6 is empty.
GraphicsSettings* GetGraphicsSettingsPtr();

void RegisterClass_GraphicsSettings();
