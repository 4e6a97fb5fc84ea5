/*
 * Keeps, for each font, the list of texts that use it and tells those texts when the font's
 * texture has been rebuilt. TrackText files a text under its current font and, with the first list
 * ever made, subscribes RebuildForFont to the font event. UntrackText takes the text out again.
 * All three share the m_Tracked dictionary, and they look up the list by the font the text holds
 * at that moment.
 */
#include "KorvaEngine.UI/Text.h"
#include "KorvaEngine.UI/UIRegistration.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* FontUpdateTracker::s_Class = nullptr;
BrannocObject* FontUpdateTracker::m_Tracked = nullptr;
// Doubles as the mark that the subscription exists: once it is set, TrackText does not subscribe
// again.
BrannocDelegate* FontUpdateTracker::s_RebuildForFont = nullptr;

// Null means that no text was ever filed under this font. A list emptied by UntrackText stays in
// the dictionary and is still returned.
ScriptList* FontUpdateTracker::TextsOf(Font* f)
{
    if (m_Tracked == nullptr || f == nullptr)
        return nullptr;
    const int32_t entry = brannoc::DictionaryFind(m_Tracked, &f);
    if (entry < 0)
        return nullptr;
    return *static_cast<ScriptList**>(brannoc::DictionaryValueAddress(m_Tracked, entry));
}

void FontUpdateTracker::TrackText(Text* t)
{
    Font* f = t->m_FontData->m_Font;
    if (!Ref<Font>(f))
        return;
    // Created on the first tracked text, so TextsOf has to cope with a null dictionary.
    if (m_Tracked == nullptr)
        m_Tracked = brannoc::NewDictionary(Font::s_Class, brannoc::GenericListClass(Text::s_Class));
    ScriptList* texts = TextsOf(f);
    if (texts == nullptr)
    {
        texts = ScriptList::New(Text::s_Class);
        brannoc::DictionarySet(m_Tracked, &f, &texts, true);
        // One subscription serves every font.
        if (s_RebuildForFont == nullptr)
        {
            s_RebuildForFont = brannoc::NewDelegate(Font::s_TextureRebuiltClass,
                                                    UIMethodOf(s_Class, "RebuildForFont", 1));
            Font::add_textureRebuilt(s_RebuildForFont);
        }
    }
    // A text is listed once at most, so tracking it twice does not make it receive the rebuild
    // call twice.
    for (int32_t i = 0; i < texts->Count(); ++i)
        if (texts->Get(i) == t)
            return;
    texts->Add(t);
}

// Must run while the text still holds the font it was tracked under. After a change of font the
// lookup would go to the new font's list and leave the old entry behind.
void FontUpdateTracker::UntrackText(Text* t)
{
    Font* f = t->m_FontData->m_Font;
    if (!Ref<Font>(f))
        return;
    if (ScriptList* texts = TextsOf(f))
        texts->Remove(t);
}

void FontUpdateTracker::RebuildForFont(Font* f)
{
    ScriptList* texts = TextsOf(f);
    if (texts == nullptr)
        return;
    // A destroyed text leaves the list while it is told; the walk goes over a copy.
    ScriptList* walk = ScriptList::New(Text::s_Class);
    // The count is known, so the copy is sized once before it is filled.
    walk->Reserve(texts->Count());
    for (int32_t i = 0; i < texts->Count(); ++i)
        walk->Add(texts->Get(i));
    for (int32_t i = 0; i < walk->Count(); ++i)
        static_cast<Text*>(walk->Get(i))->FontTextureChanged();
}

namespace
{
BrannocObject* TrackerTrackThunk(BrannocObject*, void** args)
{
    FontUpdateTracker::TrackText(static_cast<Text*>(args[0]));
    return nullptr;
}

BrannocObject* TrackerUntrackThunk(BrannocObject*, void** args)
{
    FontUpdateTracker::UntrackText(static_cast<Text*>(args[0]));
    return nullptr;
}

BrannocObject* TrackerRebuildThunk(BrannocObject*, void** args)
{
    FontUpdateTracker::RebuildForFont(static_cast<Font*>(args[0]));
    return nullptr;
}
}

void RegisterFontUpdateTracker(BrannocImage* image)
{
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "FontUpdateTracker",
                                                       .flags = brannoc::kClassAbstract | brannoc::kClassSealed});
    FontUpdateTracker::s_Class = klass;
    UIStaticField(klass, "m_Tracked",
                  brannoc::GenericDictionaryClass(Font::s_Class, brannoc::GenericListClass(Text::s_Class)),
                  &FontUpdateTracker::m_Tracked, BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_STATIC);
    UIStaticField(klass, "<RebuildForFont>Subscription", Font::s_TextureRebuiltClass,
                  &FontUpdateTracker::s_RebuildForFont);
    // Both start from null, so the first TrackText after registration builds a new dictionary and
    // subscribes.
    FontUpdateTracker::m_Tracked = nullptr;
    FontUpdateTracker::s_RebuildForFont = nullptr;
    BrannocType* textType = UITypeOf(Text::s_Class);
    const uint32_t kStatic = brannoc::kMethodStatic;
    brannoc::AddMethod(klass, {.name = "TrackText", .thunk = &TrackerTrackThunk, .parameters = {textType},
                               .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "UntrackText", .thunk = &TrackerUntrackThunk, .parameters = {textType},
                               .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "RebuildForFont", .thunk = &TrackerRebuildThunk,
                               .parameters = {UITypeOf(Font::s_Class)}, .flags = kStatic});
}
}
}
