// The "-log-texts" switch of the command line: each change of a text mesh's text is logged with its object's name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Runtime/Utilities/Argv.h"
#include "TextMeshTestSupport.h"

namespace
{
// Checks which texts reach the log when "-log-texts" is on the command line. The tests set texts
// or wake text meshes first without the switch and then with it, capture the log, and compare the
// lines that begin with "text ", which this helper picks out in their order. The command line is
// shared by the whole process, so it must be set before the calls under test.
std::vector<std::string> TextLines(const LogCapture& log)
{
    std::vector<std::string> lines;
    for (const LogCapture::Line& line : log.Lines())
        if (line.text.rfind("text ", 0) == 0)
            lines.push_back(line.text);
    return lines;
}

struct TextLogSwitchTest : TextMeshFixture
{
    // The arguments are cleared before the base class tears down, so that neither the clean-up nor
    // a later test runs with the switch on.
    void TearDown() override
    {
        SetupArgv(0, nullptr);
        TextMeshFixture::TearDown();
    }
};

TEST_F(TextLogSwitchTest, EachChangeIsLoggedOnlyWithTheSwitch)
{
    Korva::GameObject& score = NewActiveObject();
    score.SetName("Score Text");
    TextRenderingPrivate::TextMesh& textMesh = NewTextMesh(score);
    {
        LogCapture log;
        textMesh.SetText("0");
        EXPECT_TRUE(TextLines(log).empty());
    }

    const char* argv[] = {"game", "--headless", "-log-texts"};
    SetupArgv(3, argv);
    Korva::GameObject& best = NewObject(false);
    best.SetName("Best");
    TextRenderingPrivate::TextMesh& inactive = NewTextMesh(best);
    LogCapture log;
    textMesh.SetText("1");
    // The same text again is no change: five calls in this block give four lines.
    textMesh.SetText("1");
    textMesh.SetText("BEST 12\nGAMES 3");
    inactive.SetText("BEST");
    textMesh.SetText("");
    // An inactive object logs a change too, and so does a change to the empty text. A line break
    // inside a text is logged as it is.
    EXPECT_EQ((std::vector<std::string>{"text Score Text: 1\n", "text Score Text: BEST 12\nGAMES 3\n",
                                        "text Best: BEST\n", "text Score Text: \n"}),
              TextLines(log));
}
}

// A scene's texts are logged when their objects wake with the switch on: a screen's fixed texts (titles, labels)
// reach the log too. Empty texts and inactive objects say nothing.
TEST_F(TextLogSwitchTest, StoredTextsAreLoggedOnWaking)
{
    Korva::GameObject& title = NewActiveObject();
    title.SetName("Title");
    TextRenderingPrivate::TextMesh& titleText = NewTextMesh(title);
    titleText.SetText("PLIVET");
    Korva::GameObject& empty = NewActiveObject();
    empty.SetName("Score");
    TextRenderingPrivate::TextMesh& emptyText = NewTextMesh(empty);
    Korva::GameObject& hidden = NewObject(false);
    hidden.SetName("Hidden");
    TextRenderingPrivate::TextMesh& hiddenText = NewTextMesh(hidden);
    hiddenText.SetText("New best!");
    {
        // This capture ends with the block, before the switch is set.
        LogCapture log;
        titleText.AwakeFromLoad(kDefaultAwakeFromLoad);
        EXPECT_TRUE(TextLines(log).empty());
    }

    const char* argv[] = {"game", "-log-texts"};
    SetupArgv(2, argv);
    LogCapture log;
    titleText.AwakeFromLoad(kDefaultAwakeFromLoad);
    emptyText.AwakeFromLoad(kDefaultAwakeFromLoad);
    hiddenText.AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ((std::vector<std::string>{"text Title: PLIVET\n"}), TextLines(log));
}
