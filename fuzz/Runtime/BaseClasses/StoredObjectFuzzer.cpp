// Fuzz target: any stored class. The first two bytes are the class ID (low byte first), the next the byte order,
// the rest the object's stored bytes, read as a serialized file reads an object (references outside a file read
// as none). The object is checked and woken in a started player (null graphics device, no sound output), lives
// through one player frame (a component on an active game object with a transform), and is destroyed. Bad
// bytes must be refused with a logged error, never crash, hang or leak.
#include <algorithm>
#include <cstdint>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Terrain/TerrainData.h"
#include "fuzz/PlayerFuzzSupport.h"
#include "fuzz/StoredClasses.h"
#include "fuzz/StoredObjectFuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::StartQuietPlayer("stored_object");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const int classID = data[0] | data[1] << 8;
    if (!fuzzsupport::IsStoredClass(classID))
        return 0;
    Object* object = Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault);
    if (object == nullptr)
        return 0;
    object->Reset();
    fuzzsupport::ResetCounts();
    fuzzsupport::ReadStoredWith(*object, data + 2, size - 2, kReadWriteFromSerializedFile);
    // A terrain's base map is blended, mipmapped and uploaded at its stored resolution, which takes over 10 s under
    // the sanitizers on a loaded machine from 2048 texels a side: past a quarter of the pixel limit, skipped.
    if (TerrainData* terrain = dynamic_cast<TerrainData*>(object))
    {
        const uint64_t side = (uint64_t)std::max(terrain->GetSplatDatabase().GetBaseMapResolution(), 0);
        if (fuzzsupport::RoundsUpPastPixelLimit(side, side, fuzzsupport::kMaxRoundedPixels / 4))
        {
            DestroySingleObject(object);
            return 0;
        }
    }

    Korva::Component* component = dynamic_cast<Korva::Component*>(object);
    if (component == nullptr)
    {
        object->CheckConsistency();
        object->AwakeFromLoad(kDidLoadFromDisk);
        fuzzsupport::RunPlayerFrame();
        DestroyObjectHighLevel(object);
        return 0;
    }

    // A component joins a game object as loading joins them, then the object activates.
    Korva::GameObject* owner = static_cast<Korva::GameObject*>(
        Object::Produce(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault));
    owner->Reset();
    owner->SetName("Fuzzed");
    if (dynamic_cast<Transform*>(component) == nullptr)
    {
        Transform* transform =
            static_cast<Transform*>(Object::Produce(ClassID(Transform), 0, kMemBaseObject, kCreateObjectDefault));
        transform->Reset();
        Korva::GameObject::AddComponentInternal(*owner, *transform);
    }
    Korva::GameObject::AddComponentInternal(*owner, *component);
    component->CheckConsistency();
    owner->Activate();
    fuzzsupport::RunPlayerFrame();
    DestroyObjectHighLevel(owner);
    return 0;
}
