#pragma once

// Meshes made in tests, an object that uses meshes and records the messages it gets, and a one-frame renderer
// that records its notices.
#include <string>
#include <vector>

#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/BaseClasses/UserList.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Graphics/Mesh/Mesh.h"

enum
{
    kMeshUserProbeClassID = 278 // EditorExtension -> MeshUserProbe
};

class MeshUserProbe : public EditorExtension
{
    REGISTER_DERIVED_CLASS_WITH_ID(MeshUserProbe, EditorExtension, kMeshUserProbeClassID)
public:
    MeshUserProbe(MemLabelId label, ObjectCreationMode mode) : EditorExtension(label, mode), m_MeshNode(this) {}
    static void InitializeClass();

    struct Received
    {
        std::string message;
        int dataType;
        Mesh* mesh;
        MeshUserProbe* receiver;
    };
    // Every probe's messages, in the order they arrived.
    static std::vector<Received>& Log();
    static std::vector<std::string> MessageNames();

    UserListNode m_MeshNode;
};

class RecordingIntermediateRenderer : public IntermediateRenderer
{
public:
    void Render(int subsetIndex, const ChannelAssigns& channels) override {}
    void OnAssetDeleted() override { notices.push_back(0); }
    void OnAssetBoundsChanged() override { notices.push_back(1); }

    std::vector<int> notices;
};

// Registers the engine's classes and the probe and sets up message dispatch, once per process.
void InitializeMeshTestClasses();

Mesh* NewTestMesh();
MeshUserProbe* NewMeshUserProbe(Mesh& mesh);
