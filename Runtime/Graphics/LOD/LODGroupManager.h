#pragma once

// Per camera, which level of each LOD group is shown and with which cross-fade value.
#include <cstdint>

#include "Runtime/Graphics/LOD/LODGroup.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

struct CullingParameters;

// Distance data of one group, refreshed by UpdateLODGroupParameters.
struct LODSelectionData
{
    Vector3f worldReferencePoint;
    float maxDistanceSqr;
    int lodCount;
    float distances[kMaximumLODLevels];
    float fades[kMaximumLODLevels];
    LODGroup* lodGroup;
    uint8_t forceLODLevelMask; // 0: not forced
};

// Fade band widths at or below this turn a transition band off.
const float kLODFadeTransitionEpsilon = 0.00001f;

class LODGroupManager
{
public:
    LODGroupManager();
    ~LODGroupManager();

    int GetManagerID() const { return m_ManagerID; }

    // Appends the group's entry and returns its index (never 0).
    int AddLODGroup(LODGroup& group, const Vector3f& worldReferencePoint, float worldSpaceSize);
    void UpdateLODGroupParameters(int index, LODGroup& group, const Vector3f& worldReferencePoint,
                                  float worldSpaceSize);
    void ReserveInternalArray(int count);
    // Back to the single reserved entry.
    void ClearInternalArray();

    // Entries including the reserved entry 0.
    int GetLODGroupCount() const { return (int)m_SelectionData.size(); }
    LODSelectionData& GetLODSelectionData(int index) { return m_SelectionData[(size_t)index]; }
    const LODSelectionData& GetLODSelectionData(int index) const { return m_SelectionData[(size_t)index]; }
    void SetForceLODMask(int index, uint8_t mask) { m_SelectionData[(size_t)index].forceLODLevelMask = mask; }

    float GetLODBias() const { return m_LODBias; }
    void SetLODBias(float bias) { m_LODBias = bias; }
    int GetMaximumLODLevel() const { return m_MaximumLODLevel; }
    void SetMaximumLODLevel(int level) { m_MaximumLODLevel = level; }

    // masks and fades hold GetLODGroupCount() entries.
    void CalculateLODMasks(const CullingParameters& parameters, uint8_t* masks, float* fades) const;

    // The value handed to a renderer's shader: 0 outside a group; its sign tells the side of the cross-fade.
    static float CalculateLODFade(unsigned groupIndex, unsigned rendererLODMask, const uint8_t* masks,
                                  const float* fades);

    // Number of manager IDs handed out.
    static int GetIDPoolSize();
    static void CleanupIDPool();

private:
    dynamic_array<LODSelectionData> m_SelectionData;
    float m_LODBias;
    int m_MaximumLODLevel;
    int m_ManagerID;
};

// Distance form: sqrScale = s * s. The fade is left unchanged for a forced mask.
void CalculatePerspectiveLODMask(const LODSelectionData& data, const Vector3f& cameraPosition, int maximumLODLevel,
                                 uint8_t maximumLODLevelMask, float sqrScale, uint8_t& mask, float& fade);
// Size form: s compared with the thresholds directly.
void CalculateOrthoLODMask(const LODSelectionData& data, int maximumLODLevel, uint8_t maximumLODLevelMask,
                           float scale, uint8_t& mask, float& fade);

void InitializeLODGroupManager();
void CleanupLODGroupManager();
LODGroupManager& GetLODGroupManager();
// Null outside InitializeLODGroupManager / CleanupLODGroupManager.
LODGroupManager* GetLODGroupManagerPtr();
