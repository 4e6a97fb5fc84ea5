// A GUI texture and a screen text written by the data builder with every field off its default: they load with
// those values and a streamed write of the loaded objects gives the written bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Camera/GUITexture.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Serialize/PersistentManager/PersistentTestSupport.h"
#include "Runtime/Serialize/PersistentManager/FixtureFileTest.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/GUIText.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "LogCapture.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "fakes/RecordingGfxDevice.h"

using TextRenderingPrivate::GUIText;

namespace
{
// Takes objects through writing, loading and writing again, and compares them as raw bytes. The
// first test keeps the streamed bytes and reference IDs of built objects, writes the file,
// destroys the originals, loads the file and streams the loaded objects, mapping their IDs back
// before the comparison. The other two tests work on objects made in memory and check serialized
// field names, Reset values and drawing with no font. The recording device stays installed
// throughout each test.
std::vector<uint8_t> GUIElementFileWrite(Object& object)
{
    return WriteStreamed([&](StreamedBinaryWrite<false>& writer) { object.VirtualRedirectTransfer(writer); });
}

// In-memory writes store references as instance IDs, which loading changes: where the written bytes hold the
// original object's ID and the loaded bytes the loaded object's, the original's is put back.
void GUIElementFileMapReference(std::vector<uint8_t>& loaded, const std::vector<uint8_t>& written, int originalID,
                                int loadedID)
{
    // Only offsets 0, 4, 8 and so on are looked at, so a reference is found only where it starts
    // on a multiple of four. With original ID 120 and loaded ID 340, a slot is set to 120 only if
    // it reads 120 in the written bytes and 340 in the loaded ones. Any other difference, one in
    // length included, stays for the comparison to report.
    for (size_t i = 0; i + 4 <= loaded.size() && i + 4 <= written.size(); i += 4)
        if (std::memcmp(&written[i], &originalID, 4) == 0 && std::memcmp(&loaded[i], &loadedID, 4) == 0)
            std::memcpy(&loaded[i], &originalID, 4);
}

std::vector<std::string> GUIElementFileFieldNames(Object& object)
{
    TypeTree tree;
    GenerateTypeTree(object, &tree);
    std::vector<std::string> names;
    // Next steps from sibling to sibling, so only top-level fields are listed, not the parts of a
    // color or rectangle.
    for (TypeTreeIterator field = tree.Root().Children(); !field.IsNull(); field = field.Next())
        names.push_back(field.Name());
    return names;
}

class GUIElementFileTest : public FixtureFileTest
{
protected:
    void SetUp() override { recordinggfx::Install(); }
    void TearDown() override
    {
        // Loaded objects are destroyed while the recording device is still installed; uninstalling
        // first would take the device away under them.
        DestroyLoaded(true);
        recordinggfx::Uninstall();
    }
};
}

TEST_F(GUIElementFileTest, EveryFieldChangedLoadsAndWritesBackTheSameBytes)
{
    DataBuilder builder;
    BuiltFile& file = builder.AddFile("gui");
    // The order of the Produce calls matters: the loads further down ask for 1 and 2 and expect
    // the image and the text there.
    GUITexture* image = file.Produce<GUITexture>();
    GUIText* text = file.Produce<GUIText>();
    Texture2D* texture = file.Produce<Texture2D>();
    Korva::Material* material = file.Produce<Korva::Material>();
    TextRenderingPrivate::Font* font = file.Produce<TextRenderingPrivate::Font>();
    ASSERT_NE(image, nullptr);
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32, 0, 1));
    image->SetEnabled(false);
    image->SetTexture(texture);
    image->SetColor(ColorRGBAf(0.1f, 0.2f, 0.3f, 0.4f));
    image->SetPixelInset(Rectf(-1.5f, 2.5f, 30, 40));
    image->SetBorders(1, 2, 3, 4);
    // The text ends in a two-byte UTF-8 character, making eleven bytes for ten characters, so a
    // mix-up of the two counts would show.
    text->SetText("Best: 12 \xC3\xA9");
    text->SetAnchor(4);
    text->SetAlignment(2);
    text->SetPixelOffset(Vector2f(10, -10));
    text->SetLineSpacing(1.5f);
    text->SetTabSize(8);
    text->SetFont(font);
    text->SetMaterial(material);
    text->SetFontSize(24);
    text->SetFontStyle(3);
    text->SetColor(ColorRGBA32(1, 2, 3, 4));
    text->SetPixelCorrect(false);
    text->SetRichText(false);
    // Bytes and instance IDs are copied out now because DestroyObjects below ends the life of the
    // objects behind these pointers.
    const std::vector<uint8_t> imageBytes = GUIElementFileWrite(*image);
    const std::vector<uint8_t> textBytes = GUIElementFileWrite(*text);
    const int textureID = texture->GetInstanceID(), fontID = font->GetInstanceID();
    const int materialID = material->GetInstanceID();
    // Path adds a separator and the name, so dropping the last two characters leaves the folder
    // itself: dir/x becomes dir.
    const std::string probe = m_Folder.Path("x");
    ASSERT_TRUE(builder.WriteFiles(probe.substr(0, probe.size() - 2)));
    m_Folder.Adopt(m_Folder.Path("gui"));
    // With the originals gone, the values checked from here on have to come from the file.
    builder.DestroyObjects();

    const std::string path = m_Folder.Path("gui");
    GUITexture* loadedImage = Load<GUITexture>(path, 1);
    GUIText* loadedText = Load<GUIText>(path, 2);
    ASSERT_NE(loadedImage, nullptr);
    ASSERT_NE(loadedText, nullptr);
    Texture* loadedTexture = loadedImage->GetTexture();
    ASSERT_NE(loadedTexture, nullptr);
    // The texture arrived through the image's reference and not through a Load call in this test,
    // so its ID is added to the list by hand. The font and the material are treated the same way
    // below.
    m_Loaded.push_back(loadedTexture->GetInstanceID());
    EXPECT_EQ(loadedTexture->GetDataWidth(), 4);
    EXPECT_FALSE(loadedImage->GetEnabled());
    EXPECT_EQ(loadedImage->GetColor(), ColorRGBAf(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(loadedImage->GetPixelInset(), Rectf(-1.5f, 2.5f, 30, 40));
    EXPECT_EQ(loadedImage->GetLeftBorder(), 1);
    EXPECT_EQ(loadedImage->GetRightBorder(), 2);
    EXPECT_EQ(loadedImage->GetTopBorder(), 3);
    EXPECT_EQ(loadedImage->GetBottomBorder(), 4);
    std::vector<uint8_t> loadedImageBytes = GUIElementFileWrite(*loadedImage);
    // Of the image's references only the texture's is mapped; the rest of the stream, m_GameObject
    // included, has to match as it stands.
    GUIElementFileMapReference(loadedImageBytes, imageBytes, textureID, loadedTexture->GetInstanceID());
    EXPECT_EQ(loadedImageBytes, imageBytes);

    ASSERT_NE(loadedText->GetFont(), nullptr);
    m_Loaded.push_back(loadedText->GetFont()->GetInstanceID());
    ASSERT_NE(loadedText->GetMaterial(), nullptr);
    m_Loaded.push_back(loadedText->GetMaterial()->GetInstanceID());
    EXPECT_EQ(loadedText->GetText(), "Best: 12 \xC3\xA9");
    EXPECT_EQ(loadedText->GetAnchor(), 4);
    EXPECT_EQ(loadedText->GetAlignment(), 2);
    EXPECT_EQ(loadedText->GetPixelOffset(), Vector2f(10, -10));
    EXPECT_EQ(loadedText->GetLineSpacing(), 1.5f);
    EXPECT_EQ(loadedText->GetTabSize(), 8.0f);
    EXPECT_EQ(loadedText->GetFontSize(), 24);
    EXPECT_EQ(loadedText->GetFontStyle(), 3);
    EXPECT_EQ(loadedText->GetColor(), ColorRGBA32(1, 2, 3, 4));
    EXPECT_FALSE(loadedText->GetPixelCorrect());
    EXPECT_FALSE(loadedText->GetRichText());
    std::vector<uint8_t> loadedTextBytes = GUIElementFileWrite(*loadedText);
    GUIElementFileMapReference(loadedTextBytes, textBytes, fontID, loadedText->GetFont()->GetInstanceID());
    GUIElementFileMapReference(loadedTextBytes, textBytes, materialID, loadedText->GetMaterial()->GetInstanceID());
    EXPECT_EQ(loadedTextBytes, textBytes);
}

TEST_F(GUIElementFileTest, FieldOrderAndResetValues)
{
    GUITexture* image =
        static_cast<GUITexture*>(Object::Produce(ClassID(GUITexture), 0, kMemBaseObject, kCreateObjectDefault));
    GUIText* text = static_cast<GUIText*>(Object::Produce(ClassID(GUIText), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_NE(image, nullptr);
    ASSERT_NE(text, nullptr);
    // The lists pin names and order together: renaming, adding or moving a top-level field fails
    // here.
    EXPECT_EQ(GUIElementFileFieldNames(*image),
              std::vector<std::string>({"m_GameObject", "m_Enabled", "m_Texture", "m_Color", "m_PixelInset",
                                        "m_LeftBorder", "m_RightBorder", "m_TopBorder", "m_BottomBorder"}));
    EXPECT_EQ(GUIElementFileFieldNames(*text),
              std::vector<std::string>({"m_GameObject", "m_Enabled", "m_Text", "m_Anchor", "m_Alignment",
                                        "m_PixelOffset", "m_LineSpacing", "m_TabSize", "m_Font", "m_Material",
                                        "m_FontSize", "m_FontStyle", "m_Color", "m_PixelCorrect", "m_RichText"}));
    TypeTree tree;
    GenerateTypeTree(*text, &tree);
    EXPECT_EQ(tree.Root().GetNode().m_Version, 3);

    // Construction's values, then Reset's.
    EXPECT_EQ(text->GetColor(), ColorRGBA32(255, 255, 255, 255));
    EXPECT_TRUE(text->GetPixelCorrect());
    EXPECT_TRUE(text->GetRichText());
    // Each value is moved away from what Reset gives before the call, so the checks cannot pass on
    // construction's values.
    text->SetAnchor(3);
    text->SetLineSpacing(2);
    text->SetTabSize(1);
    text->SetPixelCorrect(false);
    text->SetPixelOffset(Vector2f(1, 1));
    text->SetFontSize(9);
    text->Reset();
    EXPECT_EQ(text->GetAnchor(), 0);
    EXPECT_EQ(text->GetLineSpacing(), 1.0f);
    EXPECT_EQ(text->GetTabSize(), 4.0f);
    EXPECT_TRUE(text->GetPixelCorrect());
    EXPECT_EQ(text->GetPixelOffset(), Vector2f(0, 0));
    EXPECT_EQ(text->GetFontSize(), 9) << "not one of the fields Reset sets";

    image->SetBorders(1, 2, 3, 4);
    image->SetPixelInset(Rectf(1, 2, 3, 4));
    image->SetColor(ColorRGBAf(1, 1, 1, 1));
    image->Reset();
    EXPECT_EQ(image->GetColor(), ColorRGBAf(0.5f, 0.5f, 0.5f, 0.5f));
    EXPECT_EQ(image->GetPixelInset(), Rectf(0, 0, 0, 0));
    // One sum stands for four checks: the borders were 1, 2, 3 and 4, so leaving one of them alone
    // would make it positive.
    EXPECT_EQ(image->GetLeftBorder() + image->GetRightBorder() + image->GetTopBorder() + image->GetBottomBorder(), 0);
    // These two were made directly and have no entry in m_Loaded, so the test destroys them
    // itself.
    DestroySingleObject(image);
    DestroySingleObject(text);
}

// Without the built-in font a text without a font of its own draws nothing and has no rectangle.
TEST_F(GUIElementFileTest, TextWithoutAnyFontDrawsNothing)
{
    Korva::GameObject& gameObject = CreateGameObjectWithHideFlags("Label", true, 0, "Transform", "GUIText", nullptr);
    GUIText& text = *gameObject.QueryComponent<GUIText>();
    recordinggfx::Current().ClearDraws();
    {
        LogCapture log;
        // The empty text has to run first, while the log is still clean, because the same capture
        // must then see the font error once there is text to draw.
        text.RenderGUIElement(Rectf(0, 0, 100, 100));
        EXPECT_EQ(text.GetScreenRect(Rectf(0, 0, 100, 100)), Rectf(0, 0, 0, 0)) << "empty text";
        EXPECT_TRUE(log.Lines().empty()) << "an empty text looks for no font";
        text.SetText("12");
        text.RenderGUIElement(Rectf(0, 0, 100, 100));
        EXPECT_TRUE(log.HasError("Couldn't load default font!"));
        EXPECT_EQ(text.GetScreenRect(Rectf(0, 0, 100, 100)), Rectf(0, 0, 0, 0));
    }
    EXPECT_TRUE(recordinggfx::Current().Draws().empty());
    DestroyObjectHighLevel(&gameObject);
}
