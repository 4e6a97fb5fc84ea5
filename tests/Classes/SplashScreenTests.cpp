// The splash screen: which launch image a device asks for, the orientations its controller allows, the launch
// screen file, the activity indicator, and the window's picture until the first frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <png.h>

#include "Classes/UI/OrientationSupport.h"
#include "Classes/UI/SplashScreen.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/UIKit/UIImage.h"
#include "ShellTestSupport.h"

namespace
{
// Every pixel gets green, blue and alpha 255 and the given red, so a test can tell one picture
// from another by the first byte of a pixel. The ASSERT returns from this helper only: after a
// failed write the caller goes on, with the failure recorded.
void WritePng(const std::string& path, int width, int height, unsigned char red)
{
    // The cast makes the whole product a size_t. A 640 by 960 picture takes 640 * 960 * 4 =
    // 2457600 bytes.
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4, 255);
    for (size_t i = 0; i < pixels.size(); i += 4)
        pixels[i] = red;
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    // A row stride of 0 tells libpng that the rows are packed without padding, which is how the
    // vector is laid out.
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr)) << path;
}

// Builds JSON array text: two names A and B give ["A", "B"], and an empty list gives []. Names are
// not escaped, so they must hold no quotes or backslashes.
std::string OrientationList(const std::vector<std::string>& names)
{
    std::string list = "[";
    for (size_t i = 0; i < names.size(); ++i)
        list += (i ? ", \"" : "\"") + names[i] + "\"";
    return list + "]";
}

const std::vector<std::string> kAllOrientations = {"UIInterfaceOrientationPortrait",
                                                   "UIInterfaceOrientationPortraitUpsideDown",
                                                   "UIInterfaceOrientationLandscapeRight",
                                                   "UIInterfaceOrientationLandscapeLeft"};
const std::vector<std::string> kLandscapes = {"UIInterfaceOrientationLandscapeRight",
                                              "UIInterfaceOrientationLandscapeLeft"};

// A bundle of its own; the device and screen as the case says.
class Splash : public ShellTest
{
protected:
    // The base resets the shell first. mkdtemp writes the final name over the X characters, so it
    // needs a writable array and not a literal. m_Bundle is set only once the folder exists.
    void SetUp() override
    {
        ShellTest::SetUp();
        char name[] = "/tmp/splash-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(name));
        m_Bundle = name;
    }
    // Takes things down from the inside out: the indicator sits on the splash and the splash in
    // the window, so they go in that order before the host is shut down. The idiom is put back
    // here because ResetShellState does not touch it. The folder is removed last, after the main
    // bundle path has stopped pointing at it.
    void TearDown() override
    {
        HideActivityIndicator();
        HideSplashScreen();
        m_Window.reset();
        UIDevice::currentDevice()->setUserInterfaceIdiom(UIUserInterfaceIdiomPhone);
        ShellTest::TearDown();
        NSBundle::setMainBundlePath("");
        std::filesystem::remove_all(m_Bundle);
    }

    // Writes Info.json and makes the folder the main bundle. The extra text is pasted raw after
    // the orientation array, so it must start with a comma and form valid JSON members. A second
    // call truncates and replaces the earlier file.
    void Bundle(const std::vector<std::string>& orientations, const std::string& extra = "")
    {
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete on disk before the bundle path is set.
        std::ofstream(m_Bundle + "/Info.json")
            << "{\"UISupportedInterfaceOrientations\": " << OrientationList(orientations) << extra << "}";
        NSBundle::setMainBundlePath(m_Bundle);
    }

    // Starts the host as the device, then shows the splash in a window of the screen's size.
    void Show(CGSize screen, CGFloat scale, bool tablet, const char* system)
    {
        StartHost(system);
        NSBundle::setMainBundlePath(m_Bundle); // the host's start set the default bundle
        UIDevice::currentDevice()->setUserInterfaceIdiom(tablet ? UIUserInterfaceIdiomPad : UIUserInterfaceIdiomPhone);
        // The screen has to be configured before the next line, because the window takes its size
        // from the main screen's bounds.
        UIScreen::ConfigureMainScreen(screen, scale, 60);
        m_Window = std::make_shared<UIWindow>(UIScreen::mainScreen()->bounds());
        m_Window->makeKeyAndVisible();
        // The splash gets a raw pointer; m_Window keeps the window alive, so callers hide the
        // splash before they reset it.
        ShowSplashScreen(m_Window.get());
    }

    std::string m_Bundle;
    std::shared_ptr<UIWindow> m_Window;
};
}

// Each case puts a single picture in the bundle, under the expected name. A non-null image in the
// view therefore proves that this name was looked up. The name function is then called directly
// with the same inputs as a second check.
TEST_F(Splash, EachDeviceLoadsItsLaunchImage)
{
    // The name depends on size, scale, system and orientation together. 320 by 480 at scale 2 on
    // 8.2 expects "-700@2x", while scale 1 on 6.1 expects the bare name. 375 by 667 expects the
    // same "@2x" file at scale 3 as at scale 2. At 414 by 736 the declared orientations choose
    // between the Portrait and Landscape files.
    const struct
    {
        CGFloat width, height, scale;
        bool tablet;
        const char* system;
        std::vector<std::string> orientations;
        const char* image;
    } cases[] = {
        {320, 480, 2, false, "8.2", kAllOrientations, "LaunchImage-700@2x"},
        {320, 480, 1, false, "6.1", kAllOrientations, "LaunchImage"},
        {320, 568, 2, false, "6.1", kAllOrientations, "LaunchImage-568h@2x"},
        {320, 568, 2, false, "7.1", kAllOrientations, "LaunchImage-700-568h@2x"},
        {375, 667, 2, false, "8.2", kAllOrientations, "LaunchImage-800-667h@2x"},
        {375, 667, 3, false, "8.2", kAllOrientations, "LaunchImage-800-667h@2x"},
        {414, 736, 3, false, "8.2", {"UIInterfaceOrientationPortrait"}, "LaunchImage-800-Portrait-736h@3x"},
        {414, 736, 3, false, "8.2", kLandscapes, "LaunchImage-800-Landscape-736h@3x"},
        {768, 1024, 2, true, "7.0", {"UIInterfaceOrientationPortrait"}, "LaunchImage-700-Portrait@2x~ipad"},
        {768, 1024, 1, true, "6.1", kLandscapes, "LaunchImage-Landscape~ipad"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.image);
        // Without emptying the folder, a picture left by an earlier case could be found in place
        // of the expected one.
        std::filesystem::remove_all(m_Bundle);
        std::filesystem::create_directories(m_Bundle);
        Bundle(c.orientations);
        WritePng(m_Bundle + "/" + c.image + ".png", 4, 6, 10);
        Show(CGSizeMake(c.width, c.height), c.scale, c.tablet, c.system);
        SplashScreen* splash = SplashScreen::Instance();
        ASSERT_NE(nullptr, splash);
        ASSERT_NE(nullptr, splash->m_ImageView);
        EXPECT_NE(nullptr, splash->m_ImageView->image()) << "the image named " << c.image << " was not asked for";
        // The last argument is true from system 7.0 upwards: "7.0" passes the comparison, "6.1"
        // does not.
        EXPECT_EQ(c.image, SplashLaunchImageName(ConvertToKorvaScreenOrientation(
                                                     SplashScreenController::Instance()->interfaceOrientation()),
                                                 CGSizeMake(c.width, c.height), c.scale, c.tablet,
                                                 std::atof(c.system) >= 7.0));
        HideSplashScreen();
        m_Window.reset();
        // Shuts the host down so that the next case can start a fresh one; StartHost does not stop
        // a running host itself.
        ResetShellState();
        UIDevice::currentDevice()->setUserInterfaceIdiom(UIUserInterfaceIdiomPhone);
    }
}

// No picture is written, only Info.json. The image view must still be created and attached to the
// window, and hiding must clear both the splash and its controller.
TEST_F(Splash, AMissingImageGivesAnImageViewWithoutImage)
{
    Bundle(kAllOrientations);
    Show(CGSizeMake(320, 480), 2, false, "8.2");
    ASSERT_NE(nullptr, SplashScreen::Instance()->m_ImageView);
    EXPECT_EQ(nullptr, SplashScreen::Instance()->m_ImageView->image());
    EXPECT_EQ(m_Window.get(), SplashScreen::Instance()->window());
    HideSplashScreen();
    EXPECT_EQ(nullptr, SplashScreen::Instance());
    EXPECT_EQ(nullptr, SplashScreenController::Instance());
}

// The mask has one bit per interface orientation, 1 shifted by its number: portrait 2, upside down
// 4, landscape right 8, landscape left 16. All four on a tablet give 2 + 4 + 8 + 16 = 30. The
// phone keeps 2 + 4 = 6 from the same list, and 8 + 16 = 24 when only landscapes are declared.
TEST_F(Splash, SupportedOrientationsFollowTheDeclaredOnes)
{
    const struct
    {
        std::vector<std::string> declared;
        bool tablet;
        unsigned mask;
    } cases[] = {
        {{"UIInterfaceOrientationPortrait"}, true, 2},
        {{"UIInterfaceOrientationPortraitUpsideDown"}, true, 4},
        {{"UIInterfaceOrientationLandscapeRight"}, true, 8},
        {{"UIInterfaceOrientationLandscapeLeft"}, true, 16},
        {kAllOrientations, true, 30},
        // A phone that is not orientable keeps portrait only when it declares a portrait.
        {kAllOrientations, false, 6},
        {kLandscapes, false, 24},
    };
    for (const auto& c : cases)
    {
        Bundle(c.declared);
        Show(CGSizeMake(c.tablet ? 768 : 320, c.tablet ? 1024 : 480), 2, c.tablet, "8.2");
        EXPECT_EQ(c.mask, SplashScreenController::Instance()->supportedInterfaceOrientations())
            << OrientationList(c.declared);
        EXPECT_TRUE(SplashScreenController::Instance()->shouldAutorotate());
        HideSplashScreen();
        m_Window.reset();
        ResetShellState();
        UIDevice::currentDevice()->setUserInterfaceIdiom(UIUserInterfaceIdiomPhone);
    }
}

TEST_F(Splash, TheLaunchScreenFileWithOnlyLandscapeTurnsTheSplashToLandscapeUntilATransitionEnds)
{
    Bundle(kLandscapes);
    std::ofstream(m_Bundle + "/LaunchScreen.json") << "{\"views\": [{\"image\": \"Splash\"}]}";
    WritePng(m_Bundle + "/Splash.png", 4, 6, 200);
    enginedouble::Config().launchScreenXib = "LaunchScreen";
    StartHost("8.2");
    NSBundle::setMainBundlePath(m_Bundle);
    // StartHost resets the engine double on its way, so the launch screen name is given again
    // before the splash is shown.
    enginedouble::Config().launchScreenXib = "LaunchScreen";
    m_Window = std::make_shared<UIWindow>(UIScreen::mainScreen()->bounds());
    m_Window->makeKeyAndVisible();
    ShowSplashScreen(m_Window.get());

    EXPECT_TRUE(_usesLaunchscreen);
    EXPECT_TRUE(_nonOrientableDefaultOrientation);
    // Both landscapes are declared, which without a launch screen file gives 24 on a phone; here
    // only the landscape right bit, 8, may remain.
    EXPECT_EQ(8u, SplashScreenController::Instance()->supportedInterfaceOrientations())
        << "with the launch screen one landscape only";
    SplashScreen* splash = SplashScreen::Instance();
    ASSERT_NE(nullptr, splash->m_XibView);
    EXPECT_EQ(nullptr, splash->m_ImageView);
    // The file describes a single image, so the view built from it is expected to be an image
    // view; the cast gives null for any other kind.
    auto* xib = dynamic_cast<UIImageView*>(splash->m_XibView.get());
    ASSERT_NE(nullptr, xib);
    EXPECT_NE(nullptr, xib->image());
    SplashScreenController* controller = SplashScreenController::Instance();
    // Expected transforms are measured from the controller's present orientation, in the engine's
    // numbering, so the checks do not depend on which orientation the host starts in.
    const int current = ConvertToKorvaScreenOrientation(controller->interfaceOrientation());
    EXPECT_TRUE(CGAffineTransformEqualToTransform(TransformBetweenOrientations(current, 3), splash->transform()))
        << "turned to landscape left";

    // The coordinator carries a transform towards orientation 4, yet the splash must end at 1. The
    // final turn thus does not simply copy the coordinator's target.
    UIViewControllerTransitionCoordinator coordinator(TransformBetweenOrientations(current, 4));
    controller->sendViewWillTransition(CGSizeMake(480, 320), &coordinator);
    EXPECT_TRUE(CGAffineTransformEqualToTransform(TransformBetweenOrientations(current, 3), splash->transform()))
        << "nothing turns before the completion";
    // Completions run only when the test asks, which lets the state before and after them be
    // checked separately.
    coordinator.RunCompletions();
    EXPECT_TRUE(CGAffineTransformEqualToTransform(TransformBetweenOrientations(current, 1), splash->transform()))
        << "the completion turns it to portrait";
}

TEST_F(Splash, ActivityIndicatorByStyle)
{
    Bundle(kAllOrientations);
    Show(CGSizeMake(320, 480), 2, false, "8.2");
    // Style -1 means no indicator, so nothing may be created.
    ShowActivityIndicator(SplashScreen::Instance(), -1);
    EXPECT_EQ(nullptr, GetActivityIndicator());

    ShowActivityIndicator(SplashScreen::Instance(), 0);
    ActivityIndicator* indicator = GetActivityIndicator();
    ASSERT_NE(nullptr, indicator);
    EXPECT_TRUE(indicator->isAnimating());
    EXPECT_EQ(SplashScreen::Instance(), indicator->superview());
    EXPECT_EQ(2, indicator->contentScaleFactor());
    const CGRect frame = indicator->frame();
    // The indicator is centred on the 320 by 480 splash, at 320 / 2 = 160 and 480 / 2 = 240.
    EXPECT_DOUBLE_EQ(160, frame.origin.x + frame.size.width / 2);
    EXPECT_DOUBLE_EQ(240, frame.origin.y + frame.size.height / 2);

    // Asking again with another style must leave the existing indicator in place.
    ShowActivityIndicator(SplashScreen::Instance(), 2);
    EXPECT_EQ(indicator, GetActivityIndicator()) << "one indicator at a time";
    HideActivityIndicator();
    EXPECT_EQ(nullptr, GetActivityIndicator());
    EXPECT_TRUE(SplashScreen::Instance()->subviews().size() == 1) << "only the image view is left";
}

// Goes through the real launch callbacks instead of calling ShowSplashScreen. The splash and
// indicator must be up after Launch and gone after the one turn in which the engine starts.
TEST_F(Splash, TheAppControllerShowsTheSplashUntilTheGameUI)
{
    Bundle(kAllOrientations, ", \"Korva_LoadingActivityIndicatorStyle\": 1");
    WritePng(m_Bundle + "/LaunchImage-700@2x.png", 640, 960, 30);
    StartHost("8.2");
    NSBundle::setMainBundlePath(m_Bundle);
    UIApplicationHost::Launch();
    ASSERT_NE(nullptr, SplashScreen::Instance());
    ASSERT_NE(nullptr, GetActivityIndicator());
    EXPECT_EQ(SplashScreen::Instance(), GetActivityIndicator()->superview());
    EXPECT_EQ(UIWindow::keyWindow(), SplashScreen::Instance()->window());
    UIImageView* shown = UIFindShownImageView(UIWindow::keyWindow());
    ASSERT_NE(nullptr, shown);
    // The width of 640 identifies the picture as the one written above.
    EXPECT_EQ(640, shown->image()->pixelWidth());

    Turn();
    ASSERT_TRUE(_korvaAppReady);
    EXPECT_EQ(nullptr, SplashScreen::Instance());
    EXPECT_EQ(nullptr, GetActivityIndicator());
    EXPECT_EQ(nullptr, UIFindShownImageView(UIWindow::keyWindow()));
}

namespace
{
// Returns packed RGBA bytes, or an empty vector if the file cannot be opened or decoded; width and
// height are then left unchanged.
std::vector<unsigned char> ReadRgba(const std::string& path, int& width, int& height)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    // Reading the header fills in the file's own format. It is replaced before PNG_IMAGE_SIZE,
    // which works out the buffer size from it.
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return {};
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return pixels;
}
}

// Runs the shell harness as a separate process and checks the frames it leaves on disk, so no
// fixture is needed.
TEST(SplashRun, TheFirstRecordedPictureIsTheLaunchImage)
{
    char name[] = "/tmp/splash-run-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(name));
    const std::string folder = name;
    std::filesystem::create_directories(folder + "/bundle");
    WritePng(folder + "/bundle/LaunchImage-700@2x.png", 640, 960, 77);
    // The display variables are removed and user data, frames and output all go below the
    // temporary folder. The paths are in single quotes for the shell.
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME='" + folder + "/data' '" +
                                SHELL_HARNESS_PATH + "' --headless --frames 2 --bundle '" + folder +
                                "/bundle' --png-dir '" + folder + "/frames' > '" + folder + "/out.txt' 2>&1";
    ASSERT_EQ(0, std::system(command.c_str()));

    int width = 0, height = 0;
    const std::vector<unsigned char> splash = ReadRgba(folder + "/frames/frame-00000.png", width, height);
    ASSERT_FALSE(splash.empty());
    EXPECT_EQ(640, width);
    EXPECT_EQ(960, height);
    EXPECT_EQ(77, splash[0]);
    // The pixel at row 480, column 320 is the middle of the picture: (480 * 640 + 320) * 4 =
    // 1230080 is the offset of its red byte.
    EXPECT_EQ(77, splash[(480 * 640 + 320) * 4]);
    const std::vector<unsigned char> frame = ReadRgba(folder + "/frames/frame-00001.png", width, height);
    ASSERT_FALSE(frame.empty());
    EXPECT_NE(77, frame[0]) << "the engine's first frame follows the launch image";
    // Two engine frames after the launch image make numbers 0 to 2, so 2 must exist and 3 must
    // not.
    EXPECT_TRUE(std::filesystem::exists(folder + "/frames/frame-00002.png"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/frames/frame-00003.png"));
    std::filesystem::remove_all(folder);
}
