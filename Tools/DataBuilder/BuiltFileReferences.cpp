#include "Tools/DataBuilder/BuiltFileReferences.h"

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/DataBuilder.h"

namespace
{
// Every object reference of a Transfer routine, in visiting order.
class ReferenceCollector : public GenerateIDFunctor
{
public:
    explicit ReferenceCollector(std::vector<int>& ids) : m_IDs(ids) {}
    int GenerateInstanceID(int instanceID, TransferMetaFlags) override
    {
        if (instanceID != 0)
            m_IDs.push_back(instanceID);
        return instanceID;
    }

private:
    std::vector<int>& m_IDs;
};
}

int GetBuiltObjectInstanceID(const std::string& fileName, int64_t localID)
{
    return GetPersistentManager().GetInstanceIDFromPathAndFileID(fileName.c_str(), localID);
}

BuiltFileReferenceScope::BuiltFileReferenceScope(const DataBuilder& builder, const BuiltFile& file)
{
    // Built objects carry the instance IDs of their (file, local identifier): the persistent manager converts
    // their references relative to the file once it is the file being written and read.
    PersistentManager& manager = GetPersistentManager();
    const int pathID = manager.InsertPathName(file.GetName().c_str());
    manager.SetActiveNameSpaceForWriting(pathID);
    manager.SetActiveNameSpace(pathID);

    std::vector<int> references;
    for (const WrittenObject& written : file.GetObjects())
    {
        RemapPPtrTransfer transfer(kReadWriteFromSerializedFile, false);
        ReferenceCollector collector(references);
        transfer.SetGenerateIDFunctor(&collector);
        written.object->VirtualRedirectTransfer(transfer);
        // A script component's script reference is stored, though the remapping transfer does not visit it.
        if (const DizeVevozidez* behaviour = dynamic_cast<const DizeVevozidez*>(written.object))
            if (behaviour->GetScript().GetInstanceID() != 0)
                references.push_back(behaviour->GetScript().GetInstanceID());
    }

    for (int instanceID : references)
    {
        const BuiltFile* target = nullptr;
        int64_t localID = 0;
        if (!builder.FindObject(instanceID, target, localID))
        {
            ErrorString(("An object of " + file.GetName() + " refers to an object outside the built files.").c_str());
            m_Valid = false;
            continue;
        }
        if (target == &file)
            continue;
        // The first conversion of a reference into another file adds that file as the next external.
        LocalSerializedObjectIdentifier local;
        manager.InstanceIDToLocalSerializedObjectIdentifier(instanceID, local);
        if (local.localSerializedFileIndex > (int)m_Externals.size())
        {
            FileIdentifier external;
            external.pathName = target->GetName().c_str();
            m_Externals.push_back(external);
        }
    }
}

BuiltFileReferenceScope::~BuiltFileReferenceScope()
{
    GetPersistentManager().ClearActiveNameSpaceForWriting();
    GetPersistentManager().ClearActiveNameSpace();
}
