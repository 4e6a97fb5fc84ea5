/*
 * Builds and tears down the world that the tree wind tests run in, and reads property blocks back
 * for comparison. SetUp creates the world and borrows its time manager, so the Make functions and
 * the clock are for use between SetUp and TearDown. Objects and assets are recorded as they are
 * made, and TearDown destroys whatever was recorded.
 */
#include "TreeWindTestSupport.h"

#include <string>

#include "Runtime/Graphics/BillboardTestSupport.h"

void TreeWindTest::SetUpTestSuite()
{
    RegisterBillboardTestClasses();
    InitializeGameObjectTestClasses();
}

void TreeWindTest::SetUp()
{
    m_World.emplace();
    m_Time = &m_World->Time();
}

void TreeWindTest::TearDown()
{
    // Objects go before the assets their components refer to, and the world goes last so that it
    // still exists while components are destroyed.
    for (Korva::GameObject* gameObject : m_Objects)
        DestroyHierarchy(gameObject);
    for (Object* asset : m_Assets)
        DestroySingleObject(asset);
    m_Objects.clear();
    m_Assets.clear();
    m_World.reset();
    m_Time = nullptr;
}

WindZone* TreeWindTest::MakeZone(WindZone::WindZoneMode mode, const Vector3f& position, float main, float radius,
                                 const Quaternionf& rotation)
{
    Korva::GameObject* gameObject = MakeObject("Wind", position);
    gameObject->QueryComponentTransform()->SetRotation(rotation);
    WindZone* zone = AddTestComponent<WindZone>(*gameObject);
    zone->SetMode(mode);
    zone->SetRadius(radius);
    zone->SetWindMain(main);
    gameObject->Activate();
    return zone;
}

SpeedTreeWindAsset* TreeWindTest::MakeAsset(float scale)
{
    SpeedTreeWindAsset* asset = static_cast<SpeedTreeWindAsset*>(
        Object::Produce(ClassID(SpeedTreeWindAsset), 0, kMemBaseObject, kCreateObjectDefault));
    m_Assets.push_back(asset);
    SpeedTreeWind::SParams& params = asset->GetWind().m_Params;
    // The frequency depends on the oscillator and not on i: with scale 3, oscillator index 2 gets
    // 3 * (2 + 1) = 9 in all ten entries.
    for (int n = 0; n < SpeedTreeWind::kNumOscillators; ++n)
        for (int i = 0; i < 10; ++i)
            params.m_Frequencies[n][i] = scale * (float)(n + 1);
    asset->SetDirty();
    return asset;
}

Korva::GameObject* TreeWindTest::MakeObject(const char* name, const Vector3f& position)
{
    Korva::GameObject* gameObject = NewGameObjectWithTransform(name);
    m_Objects.push_back(gameObject);
    gameObject->QueryComponentTransform()->SetPosition(position);
    return gameObject;
}

std::vector<std::string> PropertyNames(const MaterialPropertyBlock& block)
{
    std::vector<std::string> names;
    for (const MaterialPropertyBlock::Property& property : block.GetProperties())
        names.push_back(property.nameIndex.GetName());
    return names;
}

Vector4f BlockVector(const MaterialPropertyBlock& block, const char* name)
{
    Vireshold::FastPropertyName id;
    id.Init(name);
    const float* values = block.FindVector(id);
    // A missing record and a stored zero vector look the same to the caller.
    return values != nullptr ? Vector4f(values) : Vector4f();
}
