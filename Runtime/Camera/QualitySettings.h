#pragma once

// Stand-in until the quality settings are built: one quality level whose vertical-sync and anti-aliasing counts tests set.
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"

class QualitySettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(QualitySettings, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    struct QualitySetting
    {
        int vSyncCount = 0;
        int antiAliasing = 0;
    };

    QualitySettings(MemLabelId label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}
    ~QualitySettings() override;

    const QualitySetting& GetCurrent() const { return m_Current; }
    void SetVSyncCount(int count) { m_Current.vSyncCount = count; }
    void SetAntiAliasing(int samples) { m_Current.antiAliasing = samples; }
    // Applies a quality level (-1: the current one again); the stand-in applies nothing and records the call.
    void ApplySettings(int level, bool expensiveChangesAllowed);

private:
    QualitySetting m_Current;
};

template<class TransferFunction>
void QualitySettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

// Null while slot 11 is empty.
QualitySettings* GetQualitySettingsPtr();
QualitySettings& GetQualitySettings();

void RegisterClass_QualitySettings();
