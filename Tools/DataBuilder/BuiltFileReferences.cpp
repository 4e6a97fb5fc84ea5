#include "Tools/DataBuilder/BuiltFileReferences.h"

#include "Runtime/BaseClasses/BaseObject.h"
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

void SetLocalIdentifier(int instanceID, int fileIndex, int64_t localID)
{
    LocalSerializedObjectIdentifier local;
    local.localSerializedFileIndex = fileIndex;
    local.localIdentifierInFile = localID;
    GetPersistentManager().SetLocalIdentifierForInstanceID(instanceID, local);
}
}

int GetBuiltObjectInstanceID(const std::string& fileName, int64_t localID)
{
    return GetPersistentManager().GetInstanceIDFromPathAndFileID(fileName, localID);
}

BuiltFileReferenceScope::BuiltFileReferenceScope(const DataBuilder& builder, const BuiltFile& file)
{
    GetPersistentManager().ClearLocalIdentifierTable();
    std::vector<int> references;
    for (const WrittenObject& written : file.GetObjects())
    {
        SetLocalIdentifier(written.object->GetInstanceID(), 0, written.localID);
        RemapPPtrTransfer transfer(kReadWriteFromSerializedFile, false);
        ReferenceCollector collector(references);
        transfer.SetGenerateIDFunctor(&collector);
        written.object->VirtualRedirectTransfer(transfer);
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
        size_t index = 0;
        while (index < m_Externals.size() && m_Externals[index].pathName != target->GetName().c_str())
            ++index;
        if (index == m_Externals.size())
        {
            FileIdentifier external;
            external.pathName = target->GetName().c_str();
            m_Externals.push_back(external);
        }
        SetLocalIdentifier(instanceID, (int)index + 1, localID);
    }
}

BuiltFileReferenceScope::~BuiltFileReferenceScope()
{
    GetPersistentManager().ClearLocalIdentifierTable();
}
