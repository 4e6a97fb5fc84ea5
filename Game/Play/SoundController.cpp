#include "Game/Play/SoundController.h"

namespace Game
{
BrannocClass* SoundController::s_Class = nullptr;

std::vector<std::string>& SoundController::Played()
{
    static std::vector<std::string> played;
    return played;
}

void SoundController::PlaySound(BrannocString* name)
{
    Played().push_back(name != nullptr ? brannoc::ToUTF8(name) : std::string("<null>"));
}

namespace
{
BrannocObject* PlaySoundThunk(BrannocObject* self, void** args)
{
    static_cast<SoundController*>(self)->PlaySound(static_cast<BrannocString*>(args[0]));
    return nullptr;
}
}

void DefineSoundController(BrannocImage* image)
{
    SoundController::s_Class = brannoc::DefineClass(image, {.name = "SoundController",
                                                            .parent = KorvaEngine::DizeVevozidez::s_Class,
                                                            .size = sizeof(SoundController)});
}

void RegisterSoundControllerMembers()
{
    BrannocClass* klass = SoundController::s_Class;
    brannoc::AddMethod(klass,
                       {.name = "PlaySound",
                        .thunk = &PlaySoundThunk,
                        .parameters = {brannoc_class_get_type(brannoc::Core().String)}});
}
}
