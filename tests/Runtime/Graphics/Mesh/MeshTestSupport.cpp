/*
 * Gives mesh tests a process-wide log of the messages a mesh sends to its users. A probe joins a
 * mesh's user list through its own node, and one handler, registered for the probe's class ID,
 * appends an entry for each message that reaches a probe. Tests then read whole entries or just
 * the names, in arrival order.
 */
#include "MeshTestSupport.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"

IMPLEMENT_CLASS_FULL(MeshUserProbe, MeshUserProbe, false, nullptr, nullptr, nullptr)

namespace
{
void RecordMeshMessage(void* receiver, int messageID, MessageData& data)
{
    // An ID that matches none of the three messages is still logged, under "?".
    const char* name = "?";
    for (const MessageIdentifier* message : {&kDidModifyMesh, &kDidModifyBounds, &kDidDeleteMesh})
        if (message->messageID == messageID)
            name = message->messageName;
    MeshUserProbe::Log().push_back(
        {name, data.type, data.GetPointer<Mesh>(), static_cast<MeshUserProbe*>(static_cast<Object*>(receiver))});
}
}

void MeshUserProbe::InitializeClass()
{
    for (const MessageIdentifier* message : {&kDidModifyMesh, &kDidModifyBounds, &kDidDeleteMesh})
        Korva::GameObject::RegisterMessageHandler(kMeshUserProbeClassID, *message, &RecordMeshMessage, 0);
}

std::vector<MeshUserProbe::Received>& MeshUserProbe::Log()
{
    static std::vector<Received> log;
    return log;
}

std::vector<std::string> MeshUserProbe::MessageNames()
{
    std::vector<std::string> names;
    for (const Received& received : Log())
        names.push_back(received.message);
    return names;
}

void InitializeMeshTestClasses()
{
    static bool initialized = false;
    if (initialized)
        return;
    initialized = true;
    RegisterClass_MeshUserProbe();
    InitializeTestClasses();
    // The probe's handlers are registered after the message identifiers are set up and before the
    // handler setup that ends the sequence.
    Korva::GameObject::InitializeMessageIdentifiers();
    MeshUserProbe::InitializeClass();
    Korva::GameObject::InitializeMessageHandlers();
}

Mesh* NewTestMesh()
{
    return CreateObjectFromCode<Mesh>();
}

MeshUserProbe* NewMeshUserProbe(Mesh& mesh)
{
    MeshUserProbe* probe = CreateObjectFromCode<MeshUserProbe>();
    mesh.AddObjectUser(probe->m_MeshNode);
    return probe;
}
