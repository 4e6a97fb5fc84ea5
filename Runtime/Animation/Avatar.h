#pragma once

// One character rig for the animation system: the read-only avatar constant blob (skeleton and poses, the optional
// human, root motion and the index maps between them) in its own arena, the table from path hashes back to path
// names, and the objects that use it (Animators), told through kDidModifyAvatar when it changes.
#include <cstdint>
#include <map>
#include <vector>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/UserList.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/talvine/memory.h"

namespace talvine
{
namespace animation
{
struct AvatarConstant;
}
}

class Avatar : public NamedObject
{
    REGISTER_DERIVED_CLASS(Avatar, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef std::map<uint32_t, KorvaStr> TOSMap;

    Avatar(MemLabelId label, ObjectCreationMode mode);
    ~Avatar() override;

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    // Rebuilds a human index map of the wrong length, then drops a blob that fails the human or avatar checks.
    void CheckConsistency() override;

    talvine::animation::AvatarConstant* GetAsset() const { return m_Avatar; }
    bool IsHuman() const;

    TOSMap& GetTOS() { return m_TOS; }
    const TOSMap& GetTOS() const { return m_TOS; }
    UserList& GetUserList() { return m_ObjectUsers; }
    talvine::memory::ChainedAllocator& GetAllocator() { return m_Allocator; }
    uint32_t GetAvatarSize() const { return m_AvatarSize; }
    // Hands the avatar a blob that lives in its own allocator, with its byte size.
    void SetAsset(talvine::animation::AvatarConstant* avatar, uint32_t size)
    {
        m_Avatar = avatar;
        m_AvatarSize = size;
    }

private:
    template<class TransferFunction>
    void TransferAvatarBlob(TransferFunction& transfer, bool& nodeCountsDiffer);
    // Logs why the blob is refused and frees it: users fall back to having no avatar.
    void DropAsset(const char* reason);

    talvine::memory::ChainedAllocator m_Allocator;
    talvine::animation::AvatarConstant* m_Avatar;
    TOSMap m_TOS;
    uint32_t m_AvatarSize;
    UserList m_ObjectUsers;
};

void RegisterClass_Avatar();

// The muscle and bone names of the humanoid rig, fingers included; they exist between InitializeClass and
// CleanupClass.
class HumanTrait
{
public:
    static std::vector<KorvaStr>* m_MuscleName; // 52 body muscles, 20 left-hand, 20 right-hand finger muscles
    static std::vector<KorvaStr>* m_BoneName;   // 24 body bones, 15 left-hand, 15 right-hand finger bones

    static void InitializeClass();
    static void CleanupClass();

    // "Left " or "Right ", then the finger and its degree of freedom for 0..19, or nothing more.
    static KorvaStr GetFingerMuscleName(int32_t index, bool left);
    // "Left " or "Right ", then the finger and its phalange for 0..14, or nothing more.
    static KorvaStr GetFingerName(int32_t index, bool left);

private:
    static void InitializeMuscleName();
    static void InitializeBoneName();
};
