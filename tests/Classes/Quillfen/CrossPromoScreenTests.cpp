// The cross-promotion's screen: the interstitial built over the game view by a headless shell from a local server's
// list and picture, its layout and fades, what a tap on the picture opens (store sheet, system, in-app web view), and
// the in-app web view's toolbar, history and store-link interception. Views are the UIKit layer's model: the tests
// write the view tree as text and a picture composed from it to their output folder.
#include <gtest/gtest.h>

#include <png.h>
#include <cstdio>
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Classes/Quillfen/AdWebViewController.h"
#include "Classes/Quillfen/Interstitiel.h"
#include "Classes/ShellTestSupport.h"
#include "Classes/UI/KorvaViewControllerBase.h"
#include "Platform/Foundation/MachTime.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/StoreKit/SKStoreProductViewController.h"
#include "Platform/SystemConfiguration/SCNetworkReachability.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIControls.h"
#include "Platform/UIKit/UIScreen.h"
#include "fakes/HttpTestServer.h"

namespace
{
// Builds and taps a promotional interstitial and its in-app web view against a local HTTP server,
// then compares frames, alphas, requests and opened links with expected values. The free functions
// turn views and geometry into text, so that frames are compared as short strings, and a small
// canvas paints the same view tree into a PNG. The fixture serves the list and picture and puts
// process-wide state such as defaults, reachability and store-sheet switches into a known
// condition before each test. Views, callbacks and fades move on as the main run loop is turned,
// so the tests turn it until a condition holds and then look. The last test stands apart and hands
// PNG and JPEG bytes straight to the image decoder.
std::string CrossPromoOutputPath(const std::string& name)
{
    // The result is ignored because the call fails whenever the folder is already there. It
    // creates one level only, so the parent folder must exist.
    mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    return std::string(KORVA_TEST_OUTPUT_DIR) + "/" + name;
}

// %g keeps six significant digits and drops trailing zeros: 350.0 becomes "350" and 12.5 stays
// "12.5". Comparing through this text hides floating-point noise, such as 0.1 + 0.2 against 0.3.
std::string CrossPromoNumber(double value)
{
    char text[32];
    // The longest results, such as -1.79769e+308, take 13 characters, so the buffer has room to
    // spare.
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

// Gives for example "(12.5, 233.5, 350 x 200)", origin first. The tests put both the actual and
// the expected frame through it, so a failure prints two readable frames.
std::string CrossPromoRect(const CGRect& r)
{
    return "(" + CrossPromoNumber(r.origin.x) + ", " + CrossPromoNumber(r.origin.y) + ", " +
           CrossPromoNumber(r.size.width) + " x " + CrossPromoNumber(r.size.height) + ")";
}

std::string CrossPromoPoint(const CGPoint& p)
{
    return "(" + CrossPromoNumber(p.x) + ", " + CrossPromoNumber(p.y) + ")";
}

std::string CrossPromoSize(const CGSize& s)
{
    return CrossPromoNumber(s.width) + " x " + CrossPromoNumber(s.height);
}

// One line a view, indented by depth: kind, frame, alpha, background, image size, hidden, spinner state.
void CrossPromoDescribe(const UIView& view, int depth, std::ostringstream& out)
{
    // Two spaces a level, starting from depth 0 in CrossPromoTree.
    out << std::string((size_t)depth * 2, ' ');
    const UIImage* image = nullptr;
    // The first match wins, so a class that derives from another one in this chain has to be
    // tested before it. Whatever matches nothing is printed as a plain UIView.
    if (dynamic_cast<const Interstitiel*>(&view) != nullptr)
        out << "Interstitiel";
    else if (dynamic_cast<const AdWebViewController*>(&view) != nullptr)
        out << "AdWebViewController";
    else if (auto* button = dynamic_cast<const UIButton*>(&view))
    {
        out << "UIButton";
        image = button->image();
    }
    else if (auto* imageView = dynamic_cast<const UIImageView*>(&view))
    {
        out << "UIImageView";
        image = imageView->image();
    }
    else if (dynamic_cast<const UIActivityIndicatorView*>(&view) != nullptr)
        out << "UIActivityIndicatorView";
    else if (dynamic_cast<const UIWebView*>(&view) != nullptr)
        out << "UIWebView";
    else if (dynamic_cast<const UIToolbar*>(&view) != nullptr)
        out << "UIToolbar";
    else
        out << "UIView";
    out << " frame " << CrossPromoRect(view.frame()) << " alpha " << CrossPromoNumber(view.alpha());
    if (const UIColor* colour = view.backgroundColor())
        out << " background (" << CrossPromoNumber(colour->red()) << ", " << CrossPromoNumber(colour->green()) << ", "
            << CrossPromoNumber(colour->blue()) << ", " << CrossPromoNumber(colour->alpha()) << ")";
    // The size is in points with the scale behind it: a 1050 x 600 pixel picture at scale 3 reads
    // "350 x 200 @3".
    if (image != nullptr)
        out << " image " << CrossPromoNumber(image->size().width) << " x " << CrossPromoNumber(image->size().height)
            << " @" << CrossPromoNumber(image->scale());
    if (view.isHidden())
        out << " hidden";
    // Cast again because the chain above keeps no pointer to the spinner.
    if (auto* spinner = dynamic_cast<const UIActivityIndicatorView*>(&view))
        out << (spinner->isAnimating() ? " animating" : " stopped");
    out << "\n";
    // Children follow their parent in subview order, so within one level a later line lies over an
    // earlier one.
    for (const std::shared_ptr<UIView>& child : view.subviews())
        CrossPromoDescribe(*child, depth + 1, out);
}

std::string CrossPromoTree(const UIView& view)
{
    std::ostringstream out;
    CrossPromoDescribe(view, 0, out);
    return out.str();
}

// The views composed as a person would see them (backgrounds and images with their shown alpha, nearest-sampled
// images), over the game's blue, at one pixel a point.
struct CrossPromoCanvas
{
    int width, height;
    // Row by row, three floats a pixel from 0 to 1. Floats keep the layers from being rounded to
    // bytes at each blend.
    std::vector<float> rgb;

    CrossPromoCanvas(int w, int h) : width(w), height(h), rgb((size_t)w * h * 3)
    {
        for (size_t i = 0; i < rgb.size(); i += 3)
        {
            rgb[i] = 0.2f;
            rgb[i + 1] = 0.55f;
            rgb[i + 2] = 0.85f;
        }
    }

    // Lays a colour over the pixel by its alpha: black at 0.5 over 0.2 gives 0 * 0.5 + 0.2 * 0.5 =
    // 0.1. Points outside the canvas are dropped here, so Draw can pass coordinates of views that
    // reach past the edge.
    void Blend(int x, int y, float r, float g, float b, float a)
    {
        if (x < 0 || y < 0 || x >= width || y >= height || a <= 0)
            return;
        float* p = &rgb[((size_t)y * width + x) * 3];
        p[0] = r * a + p[0] * (1 - a);
        p[1] = g * a + p[1] * (1 - a);
        p[2] = b * a + p[2] * (1 - a);
    }

    // Paints the view and then its children over it. origin is the parent's top left corner on the
    // canvas and alpha the product of the ancestors' alphas. Position comes from frames alone, and
    // children aren't clipped to their parent.
    void Draw(const UIView& view, CGPoint origin, float alpha)
    {
        // Returning before the children are reached hides the whole subtree with the view.
        if (view.isHidden())
            return;
        // The presentation alpha is the value in mid-fade, while alpha() already holds the end
        // value; with alpha() the picture taken during the fade would look finished.
        alpha *= (float)view.presentationAlpha();
        const CGRect f = view.frame();
        // Kept as doubles down the tree and cut to whole pixels only for painting, so halves such
        // as 233.5 don't add up to a shift in deeper views.
        const double x0 = origin.x + f.origin.x, y0 = origin.y + f.origin.y;
        if (const UIColor* colour = view.backgroundColor())
            for (int y = (int)y0; y < (int)(y0 + f.size.height); ++y)
                for (int x = (int)x0; x < (int)(x0 + f.size.width); ++x)
                    Blend(x, y, (float)colour->red(), (float)colour->green(), (float)colour->blue(),
                          (float)colour->alpha() * alpha);
        const UIImage* image = nullptr;
        if (auto* button = dynamic_cast<const UIButton*>(&view))
            image = button->image();
        else if (auto* imageView = dynamic_cast<const UIImageView*>(&view))
            image = imageView->image();
        // Frames under one point either way are skipped; the empty 0 x 0 picture button is such a
        // case.
        if (image != nullptr && f.size.width >= 1 && f.size.height >= 1)
            for (int y = 0; y < (int)f.size.height; ++y)
                for (int x = 0; x < (int)f.size.width; ++x)
                {
                    // Nearest sample: a 1050-pixel picture shown 350 points wide reads column 300
                    // for x = 100. The min keeps the index on the last column at most.
                    const int u = std::min(image->pixelWidth() - 1, (int)(x * image->pixelWidth() / f.size.width));
                    const int v = std::min(image->pixelHeight() - 1, (int)(y * image->pixelHeight() / f.size.height));
                    const unsigned char* p = &image->rgba()[((size_t)v * image->pixelWidth() + u) * 4];
                    Blend((int)x0 + x, (int)y0 + y, p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f,
                          p[3] / 255.0f * alpha);
                }
        for (const std::shared_ptr<UIView>& child : view.subviews())
            Draw(*child, CGPointMake(x0, y0), alpha);
    }

    // Returns false if libpng can't write the file, which the shell test expects not to happen.
    bool Write(const std::string& path) const
    {
        std::vector<unsigned char> bytes(rgb.size());
        // Clamped first so that the value fits a byte, then rounded: 0.55 * 255 = 140.25 becomes
        // 140.
        for (size_t i = 0; i < rgb.size(); ++i)
            bytes[i] = (unsigned char)std::lround(std::clamp(rgb[i], 0.0f, 1.0f) * 255.0f);
        // libpng's simplified interface wants the structure zeroed and the version set before use.
        // The row stride of 0 passed below means rows without padding, which is how bytes is laid
        // out.
        png_image image = {};
        image.version = PNG_IMAGE_VERSION;
        image.width = (png_uint_32)width;
        image.height = (png_uint_32)height;
        image.format = PNG_FORMAT_RGB;
        return png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr) != 0;
    }
};

// A promoted app's picture: 1050 x 600 pixels, a framed orange card with a darker band, as PNG bytes.
std::string CrossPromoPicturePNG(int width = 1050, int height = 600)
{
    std::vector<uint8_t> rgba((size_t)width * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            uint8_t* p = &rgba[((size_t)y * width + x) * 4];
            const bool frame = x < 12 || y < 12 || x >= width - 12 || y >= height - 12;
            // At the default height 600 * 2 / 3 is 400 and the comparison is strict, so the band
            // begins at row 401. The frame is tested first below and covers the band at the edges.
            const bool band = y > height * 2 / 3;
            p[0] = frame ? 255 : band ? 190 : 250;
            p[1] = frame ? 255 : band ? 90 : 160;
            p[2] = frame ? 255 : band ? 20 : 40;
            p[3] = 255;
        }
    std::shared_ptr<UIImage> image = UIImage::imageWithPixels(width, height, rgba);
    std::shared_ptr<NSData> data = UIImagePNGRepresentation(image.get());
    // PNG bytes contain zeros, so the string is built with an explicit length. A failed encoding
    // gives an empty string.
    return data != nullptr ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) : std::string();
}

// Pictures go through the text response as well; the content type is what marks them as an image.
httptest::Response CrossPromoBytes(const std::string& bytes, const char* type)
{
    httptest::Response response = httptest::Response::Text(200, bytes, type);
    return response;
}

// Makes one list entry with a "Key:value;" line for each field. An empty value keeps its key, as
// in "Itunesid:;", which is how the tests write an entry without a store item or link. The entry
// ends in a newline, so several can simply be added together.
std::string CrossPromoEntry(const std::string& id, const std::string& repeat, const std::string& link,
                            const std::string& storeID, const std::string& image, const std::string& app)
{
    return "Id:" + id + ";\nRepeat:" + repeat + ";\nLink:" + link + ";\nItunesid:" + storeID + ";\nImage:" + image +
           ";\nAppname:" + app + ";\n";
}

// The bundle pictures the build draws beside Data, copied into the main bundle's folder.
void CrossPromoInstallBundlePictures()
{
    const std::string bundle = NSBundle::mainBundle()->bundlePath();
    // copy_file throws when the target exists unless told to overwrite, and this runs at least
    // once for each test of the fixture.
    for (const char* name : {"validate.png", "close.png", "up.png", "down.png"})
        std::filesystem::copy_file(std::string(KORVA_PROMO_ICON_DIR) + "/" + name, bundle + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing);
}

// Turns the run loop until done answers true or the limit is used up. It doesn't report which, so
// callers have to test the condition again. With 2 ms of sleep a turn, the default limit lasts at
// least 6 s.
void CrossPromoTurnUntil(const std::function<bool()>& done, int limit = 3000)
{
    for (int i = 0; i < limit && !done(); ++i)
    {
        NSRunLoop::mainRunLoop()->runOneTurn();
        // Real time for the server and background threads; without it the loop could spin through
        // its limit before a download is answered.
        usleep(2000);
    }
}

// Gives each test its own folder, defaults store and server. Much of what it sets is process-wide,
// so SetUp puts it into a known state instead of relying on what the test before left behind.
class CrossPromoTest : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // The process id keeps runs at the same time apart, and the test name keeps tests of one
        // run apart.
        m_Folder = std::filesystem::temp_directory_path() /
                   ("korva-promo-screen-" + std::to_string(getpid()) + "-" +
                    testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_Folder);
        std::filesystem::create_directories(m_Folder);
        // Showings are counted in the defaults, so a store shared between tests would change which
        // entry is chosen.
        NSUserDefaults::setStandardStorePath((m_Folder / "defaults.json").string());
        NSUserDefaults::resetStandardUserDefaults();
        UIApplication::setInstalledURLSchemes({});
        // Called for its side effect: taking the list empties it, so URLs opened earlier don't
        // count in this test. The journal below is emptied in the same way.
        UIApplication::takeOpenedURLs();
        UIDevice::currentDevice()->setUserInterfaceIdiom(UIUserInterfaceIdiomPhone);
        // Makes the network look reachable whatever the state of the machine.
        SCNetworkReachabilityOverride(true, kSCNetworkReachabilityFlagsReachable);
        SKStoreProductViewController::SetClassAvailable(true);
        SKStoreProductViewController::SetLoadResult(false);
        SKStoreProductViewController::TakeJournal();
        CrossPromoInstallBundlePictures();
        // A 375-point phone (a started host configures it again as it says).
        UIScreen::ConfigureMainScreen(CGSizeMake(375, 667), 2, 60);
        // The server has to run before SetPromoSettings, which writes its address into the
        // settings.
        ASSERT_TRUE(m_Server.Start());
        m_Picture = CrossPromoPicturePNG();
        m_Server.Route("/pictures/a.png", CrossPromoBytes(m_Picture, "image/png"));
        // A successful response with a body that can't be decoded, so that a bad picture is tested
        // and not a failed download.
        m_Server.Route("/pictures/broken.png", CrossPromoBytes("not a picture", "image/png"));
        SetPromoSettings();
        // The counter isn't reset between tests, so TearDown compares with this value. It is read
        // last, which leaves calls made by SetUp itself out of the comparison.
        m_OffMainBefore = UIKitOffMainThreadCalls();
    }

    void TearDown() override
    {
        // Comes before the comparison, since a thread still at work could add to the count after
        // it was read.
        Interstitiel::FinishBackgroundThreads();
        EXPECT_EQ(UIKitOffMainThreadCalls(), m_OffMainBefore) << "view work off the main thread";
        SCNetworkReachabilityClearOverride();
        NSDictionary* info = NSBundle::mainBundle()->infoDictionary();
        // The information dictionary outlives the test; left as it was, it would send later tests
        // to the address of a server that is gone.
        for (const char* key : {"QuillfenServerAddress", "QuillfenAppName", "QuillfenStoreLinkHost"})
            info->setObject(key, std::make_shared<NSString>(""));
        NSUserDefaults::resetStandardUserDefaults();
        ShellTest::TearDown();
        // Comes after the defaults are reset, since their file lies in this folder.
        std::filesystem::remove_all(m_Folder);
    }

    // The settings of ours in the main bundle's information dictionary.
    void SetPromoSettings()
    {
        NSDictionary* info = NSBundle::mainBundle()->infoDictionary();
        info->setObject("QuillfenServerAddress", std::make_shared<NSString>(m_Server.Url("")));
        info->setObject("QuillfenAppName", std::make_shared<NSString>("ballgame"));
        info->setObject("QuillfenStoreLinkHost", std::make_shared<NSString>("itunes.example"));
    }

    // Each call replaces the window and controller of the one before, which gives every case of
    // the tap test a fresh view and no presented sheet.
    void MakeController()
    {
        m_Window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
        m_Controller = std::make_shared<UIViewController>();
        m_Controller->setView(std::make_shared<UIView>(CGRectMake(0, 0, 375, 667)));
        m_Window->addSubview(m_Controller->view());
    }

    // The route names the path alone, while the request arrives with "?app=ballgame" behind it.
    // Calling this again replaces the list.
    void ServeList(const std::string& list)
    {
        m_Server.Route("/iphone/pushnotification/interstitiel/interstitiel.xml", httptest::Response::Text(200, list));
    }

    // An interstitial over a controller's view in a window of the phone's size, its entry chosen from the served list
    // and its views built (the download on this thread, the views on the next turn).
    std::shared_ptr<Interstitiel> ShowOverController(const std::string& list)
    {
        ServeList(list);
        MakeController();
        auto interstitial = std::make_shared<Interstitiel>(CGRectMake(0, 0, 375, 667));
        m_Controller->view()->addSubview(interstitial);
        // EXPECT and not ASSERT, because ASSERT returns without a value and doesn't compile in a
        // function that returns one.
        EXPECT_TRUE(interstitial->createAdBkg());
        CrossPromoTurnUntil([&] { return interstitial->generalView() != nullptr; });
        // CrossPromoTurnUntil gives up silently, so a timeout has to be caught here.
        EXPECT_NE(interstitial->generalView(), nullptr);
        return interstitial;
    }

    // Lets the virtual clock pass the seconds, turning the run loop.
    void Wait(double seconds)
    {
        // The clock is read in nanoseconds: 0.5 s adds 500000000 to its present value.
        const uint64_t until = mach_absolute_time() + (uint64_t)(seconds * 1e9);
        // The limit is well above the default so that the clock ends the wait and not the number
        // of turns.
        CrossPromoTurnUntil([&] { return mach_absolute_time() >= until; }, 100000);
        // One turn more, so that work falling due just at the end is done before the caller looks.
        NSRunLoop::mainRunLoop()->runOneTurn();
    }

    std::filesystem::path m_Folder;
    httptest::Server m_Server;
    std::string m_Picture;
    std::shared_ptr<UIWindow> m_Window;
    std::shared_ptr<UIViewController> m_Controller;
    unsigned m_OffMainBefore = 0;
};
}

// The whole road in a headless shell on a 375-point phone: the interstitial joins the game view at its load, on top,
// and fades in over 0.5 s; its entry is counted in the defaults file.
TEST_F(CrossPromoTest, TheShellShowsTheInterstitialOverTheGameView)
{
    // Repeat counts of 2 and 1 let the restarts at the end go through both entries and then run
    // out.
    ServeList(CrossPromoEntry("first", "2", "https://apps.example/first", "77", m_Server.Url("/pictures/a.png"),
                              "firstapp") +
              CrossPromoEntry("second", "1", "https://apps.example/second", "", m_Server.Url("/pictures/a.png"),
                              "secondapp"));
    UIDevice::currentDevice()->setSystemVersion("8.2");
    KorvaInitTrampoline();
    enginedouble::Reset();
    auto delegate = std::make_shared<KorvaAppController>();
    UILaunchSettings settings;
    settings.headless = true;
    settings.size = CGSizeMake(375, 667);
    std::string error;
    ASSERT_TRUE(UIApplicationHost::Start(settings, delegate, error)) << error;
    // The host read the bundle's information dictionary again.
    SetPromoSettings();
    CrossPromoInstallBundlePictures();
    UIApplicationHost::Launch();
    Turn();
    ASSERT_TRUE(_korvaAppReady);
    auto* root = dynamic_cast<KorvaViewControllerBase*>(delegate->rootViewController());
    ASSERT_NE(root, nullptr);
    Interstitiel* interstitial = root->crossSell();
    ASSERT_NE(interstitial, nullptr);
    EXPECT_EQ(interstitial->superview(), nullptr) << "nothing is added before the load";
    CrossPromoTurnUntil([&] { return interstitial->superview() != nullptr; });
    ASSERT_EQ(interstitial->superview(), root->view().get());
    EXPECT_EQ(root->view()->subviews().back().get(), interstitial) << "on top of the game view";
    // The list and then the picture of the chosen entry; the second entry causes no request.
    ASSERT_EQ(m_Server.RequestCount(), 2u);
    EXPECT_EQ(m_Server.Requests()[0].target, "/iphone/pushnotification/interstitiel/interstitiel.xml?app=ballgame");
    EXPECT_EQ(m_Server.Requests()[1].target, "/pictures/a.png");

    UIView* general = interstitial->generalView();
    ASSERT_NE(general, nullptr);
    EXPECT_LT(general->presentationAlpha(), 0.5) << "fading in";
    // Painted now and written to its file further down, because by then the fade is over.
    CrossPromoCanvas early(375, 667);
    early.Draw(*root->view(), CGPointMake(0, 0), 1);
    Wait(0.5);
    EXPECT_EQ(general->presentationAlpha(), 1.0);
    EXPECT_EQ(CrossPromoRect(general->frame()), CrossPromoRect(CGRectMake(0, 0, 375, 667)));
    // The view carries the 0.8 and its colour is opaque black, so a fifth of the game's brightness
    // shows through.
    EXPECT_EQ(interstitial->bgdview()->alpha(), 0.8);
    ASSERT_NE(interstitial->bgdview()->backgroundColor(), nullptr);
    EXPECT_EQ(interstitial->bgdview()->backgroundColor()->red(), 0.0);
    EXPECT_EQ(interstitial->bgdview()->backgroundColor()->alpha(), 1.0);
    // 1050 pixels at scale 3: 350 x 200 points, centred.
    ASSERT_NE(interstitial->adButton()->image(), nullptr);
    EXPECT_EQ(interstitial->adButton()->image()->scale(), 3.0);
    // (375 - 350) / 2 = 12.5 and (667 - 200) / 2 = 233.5. The right edge is then at 362.5 and the
    // bottom at 433.5, the numbers the corner items below start from.
    EXPECT_EQ(CrossPromoRect(interstitial->adButton()->frame()), CrossPromoRect(CGRectMake(12.5, 233.5, 350, 200)));
    const CGSize mark = interstitial->imgValidate()->frame().size;
    const CGSize close = interstitial->closeButton()->frame().size;
    EXPECT_EQ(CrossPromoSize(mark), CrossPromoSize(CGSizeMake(40, 40)));
    // Five points inside the bottom right corner and cut to whole points: 362.5 - 45 = 317.5
    // becomes 317, and 433.5 - 45 = 388.5 becomes 388.
    EXPECT_EQ(CrossPromoPoint(interstitial->imgValidate()->frame().origin), CrossPromoPoint(CGPointMake(std::trunc(362.5 - 40 - 5), std::trunc(433.5 - 45))));
    // The mirror image at the bottom left: 12.5 + 5 = 17.5 becomes 17. The height is read from the
    // button, so this holds for a close picture of another size.
    EXPECT_EQ(CrossPromoPoint(interstitial->closeButton()->frame().origin), CrossPromoPoint(CGPointMake(std::trunc(12.5 + 5), std::trunc(433.5 - close.height - 5))));
    EXPECT_FALSE(interstitial->imgValidate()->isHidden());
    EXPECT_TRUE(interstitial->loadingAlert()->isHidden()) << "the spinner hides while stopped";
    EXPECT_EQ(CrossPromoPoint(interstitial->loadingAlert()->center()), CrossPromoPoint(CGPointMake(187.5, 333.5)));

    const std::string tree = CrossPromoTree(*root->view());
    std::ofstream(CrossPromoOutputPath("interstitial_view_tree.txt")) << tree;
    CrossPromoCanvas shown(375, 667);
    shown.Draw(*root->view(), CGPointMake(0, 0), 1);
    EXPECT_TRUE(shown.Write(CrossPromoOutputPath("interstitial.png")));
    EXPECT_TRUE(early.Write(CrossPromoOutputPath("interstitial_fading_in.png")));

    // The defaults file holds the shown entry, counted once.
    NSUserDefaults::standardUserDefaults()->synchronize();
    std::ifstream file(m_Folder / "defaults.json");
    const std::string stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(stored.find("ad_first"), std::string::npos) << stored;
    std::shared_ptr<NSDictionary> entry = NSUserDefaults::standardUserDefaults()->dictionaryForKey("ad_first");
    ASSERT_NE(entry, nullptr);
    // The count is stored as text, hence the comparison with "1" and not with a number.
    EXPECT_EQ(entry->objectOfClassForKey<NSString>("Display")->string(), "1");

    // The close button fades the interstitial out, then removes it.
    interstitial->closeButton()->sendTouchUpInside();
    // Still in the view right after the tap: the removal waits for the fade.
    EXPECT_EQ(interstitial->superview(), root->view().get());
    // At 0.25 s the fade is under way; at 0.55 s in all the view has to be gone.
    Wait(0.25);
    EXPECT_GT(interstitial->presentationAlpha(), 0.0);
    EXPECT_LT(interstitial->presentationAlpha(), 1.0);
    Wait(0.3);
    EXPECT_EQ(interstitial->superview(), nullptr);

    // Restarts: the first entry up to its repeat count (2), then the second (1), then nothing.
    std::vector<std::string> restarts;
    // The launch above used one of the two showings of "first". Start 0 uses the other, start 1
    // moves on to "second", and start 2 finds both used up.
    for (int start = 0; start < 3; ++start)
    {
        // The server's count runs on through the test, so each start is measured from its own
        // beginning.
        const size_t requests = m_Server.RequestCount();
        root->showQuillfenCrossSell();
        Interstitiel* again = root->crossSell();
        // A shown entry fetches list and picture and joins the view; nothing shown fetches the list only (given time
        // to go wrong once the list was asked for).
        CrossPromoTurnUntil([&] { return again->superview() != nullptr || m_Server.RequestCount() > requests; }, 2000);
        CrossPromoTurnUntil([&] { return again->superview() != nullptr; }, 250);
        restarts.push_back(again->superview() != nullptr ? again->adDico()->objectOfClassForKey<NSString>("Id")->string()
                                                      : std::string("-"));
        EXPECT_EQ(m_Server.RequestCount() - requests, restarts.back() == "-" ? 1u : 2u);
        if (again->superview() != nullptr)
            again->removeAd();
    }
    EXPECT_EQ(restarts, (std::vector<std::string>{"first", "second", "-"}));
}

// Offline the interstitial is made and never calls back: nothing joins the view.
TEST_F(CrossPromoTest, OfflineNothingIsAdded)
{
    // Without the reachable flag that SetUp set, the app counts as offline. The server keeps
    // running, so a request sent by mistake would be seen.
    SCNetworkReachabilityOverride(true, 0);
    ServeList(CrossPromoEntry("first", "2", "https://apps.example/first", "77", m_Server.Url("/pictures/a.png"), "a"));
    auto controller = std::make_shared<KorvaViewControllerBase>();
    controller->setView(std::make_shared<UIView>(CGRectMake(0, 0, 320, 480)));
    controller->showQuillfenCrossSell();
    ASSERT_NE(controller->crossSell(), nullptr);
    EXPECT_EQ(controller->crossSell()->delegate(), controller.get());
    // There is no condition to wait for when nothing should happen, so a fixed 50 turns, at least
    // a tenth of a second, give a mistake time to show.
    for (int i = 0; i < 50; ++i)
    {
        NSRunLoop::mainRunLoop()->runOneTurn();
        usleep(2000);
    }
    EXPECT_TRUE(controller->view()->subviews().empty());
    // Not even the list is asked for.
    EXPECT_EQ(m_Server.RequestCount(), 0u);
}

// What a tap on the picture opens, by the entry's store item and link, the sheet's presence and its load.
TEST_F(CrossPromoTest, ATapOpensTheStoreSheetTheSystemOrTheWebView)
{
    // A row holds the inputs followed by the expected results. In each row exactly one outcome is
    // expected: a presented sheet, a URL opened by the system, or the web view.
    struct Case
    {
        const char* name;
        const char* storeID;
        // Whether the sheet class exists at all. If not, the value of loads makes no difference,
        // as the third row shows with nothing loaded.
        bool sheet;
        bool loads;
        // Item numbers the sheet is asked to load. A list that isn't empty also tells the test to
        // expect a running spinner.
        std::vector<long long> loaded;
        unsigned presentations;
        std::vector<std::string> opened;
        bool webView;
    };
    const Case cases[] = {
        {"sheet that loads", "77", true, true, {77}, 1, {}, false},
        {"sheet that fails", "77", true, false, {77}, 0, {"https://apps.example/x"}, false},
        {"no sheet", "77", false, true, {}, 0, {"https://apps.example/x"}, false},
        {"no store item", "", true, true, {}, 0, {}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases share one id, and the defaults keep an entry's fields as well as its count.
        // Left in place, the entry of one case could lend its store item to the next.
        NSUserDefaults::standardUserDefaults()->removeObjectForKey("ad_x");
        SKStoreProductViewController::SetClassAvailable(c.sheet);
        SKStoreProductViewController::SetLoadResult(c.loads);
        std::shared_ptr<Interstitiel> interstitial = ShowOverController(
            CrossPromoEntry("x", "5", "https://apps.example/x", c.storeID, m_Server.Url("/pictures/a.png"), "x"));
        ASSERT_NE(interstitial->adButton(), nullptr);
        interstitial->adButton()->sendTouchUpInside();
        // The other cases open their target within the tap itself, so there is nothing to wait
        // for.
        if (!c.loaded.empty())
        {
            EXPECT_TRUE(interstitial->loadingAlert()->isAnimating()) << "the spinner runs while the sheet loads";
            // Either outcome ends the wait: a failed load stops the spinner, a successful one
            // presents the sheet.
            CrossPromoTurnUntil([&] {
                return !interstitial->loadingAlert()->isAnimating() || m_Controller->presentedViewController() != nullptr;
            });
        }
        // Taken before the sheet is finished, so that the dismissal further down is counted in a
        // fresh journal.
        const SKStoreProductViewController::Journal journal = SKStoreProductViewController::TakeJournal();
        EXPECT_EQ(journal.loadedItems, c.loaded);
        EXPECT_EQ(journal.presentations, c.presentations);
        EXPECT_EQ(UIApplication::takeOpenedURLs(), c.opened);
        if (c.presentations > 0)
        {
            auto* sheet = dynamic_cast<SKStoreProductViewController*>(m_Controller->presentedViewController());
            ASSERT_NE(sheet, nullptr);
            // The sheet reports its end to its delegate, so this link is what lets Finish below
            // dismiss the sheet and stop the spinner.
            EXPECT_EQ(sheet->delegate(), interstitial.get());
            sheet->Finish();
            EXPECT_FALSE(interstitial->loadingAlert()->isAnimating());
            EXPECT_EQ(m_Controller->presentedViewController(), nullptr);
            EXPECT_EQ(SKStoreProductViewController::TakeJournal().dismissals, 1u);
        }
        else if (!c.loaded.empty())
            EXPECT_FALSE(interstitial->loadingAlert()->isAnimating());
        AdWebViewController* web = interstitial->webView();
        EXPECT_EQ(web != nullptr, c.webView);
        if (web != nullptr)
        {
            EXPECT_EQ(web->superview(), interstitial.get());
            EXPECT_EQ(CrossPromoRect(web->frame()), CrossPromoRect(CGRectMake(0, 0, 375, 667)));
            ASSERT_NE(web->theWebView(), nullptr);
            EXPECT_EQ(web->theWebView()->loadedRequests(), std::vector<std::string>{"https://apps.example/x"});
            // alpha() holds the end value from the start and presentationAlpha() the value on
            // show, so the two differ while the fade runs.
            EXPECT_EQ(web->alpha(), 1.0);
            EXPECT_LT(web->presentationAlpha(), 0.2) << "fading in";
            Wait(0.3);
            EXPECT_EQ(web->presentationAlpha(), 1.0);
        }
    }
    SKStoreProductViewController::SetClassAvailable(true);
}

// Without a link the mark hides and a tap on the picture closes; an undecodable picture still builds the rest.
TEST_F(CrossPromoTest, NoLinkAndAnUndecodablePicture)
{
    ServeList(CrossPromoEntry("n", "1", "", "", m_Server.Url("/pictures/a.png"), "n"));
    MakeController();
    // A new entry without a link is never chosen: store one as if it had been.
    EXPECT_FALSE(std::make_shared<Interstitiel>(CGRectMake(0, 0, 375, 667))->chooseAd());
    auto stored = std::make_shared<NSDictionary>();
    // Writing std::pair once fixes the element type for the braces after it. Display 1 is below
    // Repeat 3, so the entry still has showings left. Its picture is the broken one while the
    // served list names the good one; the empty button below shows that the stored fields are
    // used.
    for (auto [key, value] : {std::pair{"Id", std::string("n")}, {"Repeat", std::string("3")}, {"Link", std::string()},
                              {"Itunesid", std::string()}, {"Image", m_Server.Url("/pictures/broken.png")},
                              {"Display", std::string("1")}})
        stored->setObject(key, std::make_shared<NSString>(value));
    // The key is "ad_" followed by the entry's id, the form the shell test finds after a showing.
    NSUserDefaults::standardUserDefaults()->setObject(stored, "ad_n");
    auto shown = std::make_shared<Interstitiel>(CGRectMake(0, 0, 375, 667));
    m_Controller->view()->addSubview(shown);
    ASSERT_TRUE(shown->createAdBkg());
    CrossPromoTurnUntil([&] { return shown->generalView() != nullptr; });
    ASSERT_NE(shown->adButton(), nullptr);
    EXPECT_EQ(shown->adButton()->image(), nullptr) << "an empty picture button";
    // No picture gives no size to take over, yet the button exists and can still be sent a tap
    // below.
    EXPECT_EQ(CrossPromoSize(shown->adButton()->frame().size), CrossPromoSize(CGSizeMake(0, 0)));
    EXPECT_TRUE(shown->imgValidate()->isHidden());
    ASSERT_NE(shown->closeButton(), nullptr);
    EXPECT_NE(shown->closeButton()->image(), nullptr);
    shown->adButton()->sendTouchUpInside();
    // Longer than the 0.55 s after which the shell test finds a closed interstitial gone.
    Wait(0.6);
    EXPECT_EQ(shown->superview(), nullptr) << "a tap without a link closes";
    EXPECT_TRUE(UIApplication::takeOpenedURLs().empty());
}

// The first layout clamps a corner item above the bottom; updateView lays out again without the clamp.
TEST_F(CrossPromoTest, UpdateViewCentresAgainWithoutTheClamp)
{
    std::shared_ptr<Interstitiel> interstitial = ShowOverController(
        CrossPromoEntry("u", "1", "https://apps.example/u", "", m_Server.Url("/pictures/a.png"), "u"));
    ASSERT_NE(interstitial->adButton(), nullptr);
    // The phone's frame turned on its side.
    interstitial->updateView(CGRectMake(0, 0, 667, 375));
    EXPECT_EQ(CrossPromoRect(interstitial->frame()), CrossPromoRect(CGRectMake(0, 0, 667, 375)));
    EXPECT_EQ(CrossPromoRect(interstitial->generalView()->frame()), CrossPromoRect(CGRectMake(0, 0, 667, 375)));
    EXPECT_EQ(CrossPromoRect(interstitial->bgdview()->frame()), CrossPromoRect(CGRectMake(0, 0, 667, 375)));
    // (667 - 350) / 2 = 158.5 and (375 - 200) / 2 = 87.5, so the right edge is at 508.5 and the
    // bottom at 287.5. The mark then starts at 463.5 and 242.5, cut to 463 and 242.
    EXPECT_EQ(CrossPromoRect(interstitial->adButton()->frame()), CrossPromoRect(CGRectMake(158.5, 87.5, 350, 200)));
    EXPECT_EQ(CrossPromoPoint(interstitial->imgValidate()->frame().origin), CrossPromoPoint(CGPointMake(std::trunc(508.5 - 45), std::trunc(287.5 - 45))));
    EXPECT_EQ(CrossPromoPoint(interstitial->loadingAlert()->center()), CrossPromoPoint(CGPointMake(333.5, 187.5)));
    // A frame lower than the picture: the corner items fall below it, unclamped.
    interstitial->updateView(CGRectMake(0, 0, 375, 150));
    EXPECT_GT(interstitial->imgValidate()->frame().origin.y + 40, 150.0);
}

// The web view: its layout, history-driven toolbar, store-link interception and the stop item.
TEST_F(CrossPromoTest, WebViewToolbarHistoryAndStoreLinks)
{
    // The web view is put into a controller's view because store sheets are presented on that
    // controller, which the link cases below check.
    auto holder = std::make_shared<UIViewController>();
    holder->setView(std::make_shared<UIView>(CGRectMake(0, 0, 320, 480)));
    auto web = std::make_shared<AdWebViewController>(CGRectMake(0, 0, 320, 480));
    holder->view()->addSubview(web);
    ASSERT_NE(web->theWebView(), nullptr);
    // The toolbar takes the lowest 45 points: 480 - 45 = 435 here, and 320 - 45 = 275 after the
    // change of size below.
    EXPECT_EQ(CrossPromoRect(web->theWebView()->frame()), CrossPromoRect(CGRectMake(0, 0, 320, 435)));
    // The toolbar and the spinner are reached through the class and not through web, so they
    // aren't separate for each web view.
    EXPECT_EQ(CrossPromoRect(AdWebViewController::toolbar()->frame()), CrossPromoRect(CGRectMake(0, 435, 320, 45)));
    EXPECT_FALSE(AdWebViewController::toolbar()->isTranslucent());
    ASSERT_EQ(AdWebViewController::toolbar()->items()->count(), 6u);
    EXPECT_EQ(CrossPromoPoint(AdWebViewController::loadingAlert()->center()), CrossPromoPoint(CGPointMake(160, 240)));
    EXPECT_FALSE(web->backButton()->isEnabled());
    EXPECT_FALSE(web->nextButton()->isEnabled());
    EXPECT_NE(web->backButton()->image(), nullptr) << "up.png";
    web->changeSize(CGRectMake(0, 0, 480, 320));
    EXPECT_EQ(CrossPromoRect(web->theWebView()->frame()), CrossPromoRect(CGRectMake(0, 0, 480, 275)));
    EXPECT_EQ(CrossPromoRect(AdWebViewController::toolbar()->frame()), CrossPromoRect(CGRectMake(0, 275, 480, 45)));

    // The request has to be set first, since displaySite takes no address of its own.
    web->setTherequest(NSMutableURLRequest::requestWithURL(std::make_shared<NSURL>("https://apps.example/page1")));
    web->displaySite();
    EXPECT_TRUE(AdWebViewController::loadingAlert()->isAnimating());
    // The test decides when a page has arrived; the spinner and the history buttons are checked
    // only after this call.
    web->theWebView()->FinishLoad();
    EXPECT_FALSE(AdWebViewController::loadingAlert()->isAnimating());
    EXPECT_FALSE(web->backButton()->isEnabled()) << "one page: no history yet";
    web->theWebView()->FollowLink("https://apps.example/page2");
    web->theWebView()->FinishLoad();
    // Standing on the second of two pages: there is a page behind and none ahead. Going back turns
    // both states round.
    EXPECT_TRUE(web->backButton()->isEnabled());
    EXPECT_FALSE(web->nextButton()->isEnabled());
    web->backButton()->sendAction();
    web->theWebView()->FinishLoad();
    EXPECT_FALSE(web->backButton()->isEnabled());
    EXPECT_TRUE(web->nextButton()->isEnabled());

    // Store links: the sheet for the item, the load refused; no "=" before the first "&": the system.
    SKStoreProductViewController::SetLoadResult(true);
    // items is what the sheet should load and opened what should go to the system. In each row one
    // of the two is empty.
    struct Link
    {
        const char* url;
        std::vector<long long> items;
        std::vector<std::string> opened;
    };
    // The second address is the first with its digits percent-encoded, so both must give 123. In
    // the third the first "=" comes after the first "&", so no item is read from it and the
    // address goes to the system unchanged.
    const Link links[] = {
        {"https://itunes.example/app?id=123&mt=8", {123}, {}},
        {"https://itunes.example/app?id=%31%32%33&mt=8", {123}, {}},
        {"https://itunes.example/app&id=5", {}, {"https://itunes.example/app&id=5"}},
    };
    for (const Link& link : links)
    {
        SCOPED_TRACE(link.url);
        // Measured for each link, because the list already holds the pages loaded above.
        const size_t before = web->theWebView()->loadedRequests().size();
        web->theWebView()->FollowLink(link.url);
        EXPECT_EQ(web->theWebView()->loadedRequests().size(), before) << "not loaded in the web view";
        if (!link.items.empty())
        {
            // The sheet appears only once its load has come back, which takes further turns of the
            // run loop.
            CrossPromoTurnUntil([&] { return holder->presentedViewController() != nullptr; });
            ASSERT_NE(holder->presentedViewController(), nullptr);
            // Finished here so that the next link starts without a sheet on the holder.
            static_cast<SKStoreProductViewController*>(holder->presentedViewController())->Finish();
            EXPECT_EQ(holder->presentedViewController(), nullptr);
        }
        EXPECT_EQ(SKStoreProductViewController::TakeJournal().loadedItems, link.items);
        EXPECT_EQ(UIApplication::takeOpenedURLs(), link.opened);
    }
    // Without the sheet a store link goes to the system.
    SKStoreProductViewController::SetClassAvailable(false);
    // The same form as the first link above, so the missing sheet alone makes the difference.
    web->theWebView()->FollowLink("https://itunes.example/app?id=9&mt=8");
    EXPECT_EQ(UIApplication::takeOpenedURLs(), std::vector<std::string>{"https://itunes.example/app?id=9&mt=8"});
    SKStoreProductViewController::SetClassAvailable(true);

    // The stop item closes the view.
    const std::shared_ptr<NSArray>& items = AdWebViewController::toolbar()->items();
    // The last of the six items counted above; its system item is checked before it is used.
    auto* stop = dynamic_cast<UIBarButtonItem*>(items->objectAtIndex(5));
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->systemItem(), UIBarButtonSystemItemStop);
    stop->sendAction();
    // The test's own pointer keeps web alive after it leaves the holder's view, so it can still be
    // asked. Its inner web view is let go on closing and mustn't be used from here on.
    EXPECT_EQ(web->superview(), nullptr);
    EXPECT_EQ(web->theWebView(), nullptr);
}

namespace
{
// A width x height JPEG of a horizontal red ramp.
std::vector<uint8_t> CrossPromoJPEG(int width, int height)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // The error handler has to be in place before jpeg_create_compress, which may already report
    // through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 libjpeg allocates the memory itself and enlarges it as needed;
    // it belongs to this function afterwards.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = (JDIMENSION)width;
    info.image_height = (JDIMENSION)height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Chooses its defaults by in_color_space, so that must be set before. The quality comes after,
    // or the defaults would replace it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row((size_t)width * 3);
    for (int x = 0; x < width; ++x)
    {
        // Runs from 0 to 255: at width 64, column 1 gets 255 / 63 = 4 and column 62 gets 62 * 255
        // / 63 = 250. The max avoids dividing by zero for a width of 1.
        row[(size_t)x * 3] = (unsigned char)(x * 255 / std::max(1, width - 1));
        row[(size_t)x * 3 + 1] = 40;
        row[(size_t)x * 3 + 2] = 40;
    }
    // The library advances next_scanline with each row written. The same row goes in each time, so
    // the picture changes only from left to right.
    while (info.next_scanline < info.image_height)
    {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Writes the last bytes and settles buffer and size, so the copy below has to come after it.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    // jpeg_destroy_compress doesn't release the output buffer; the bytes have been copied by now,
    // so it is freed here.
    free(buffer);
    return bytes;
}
} // namespace

// Pictures arrive as PNG or JPEG bytes; anything else, or cut short, gives no picture and no crash.
TEST(CrossPromoPictures, PngAndJpegBytesDecodeOthersAreRefused)
{
    const std::string png = CrossPromoPicturePNG(40, 20);
    std::shared_ptr<UIImage> fromPNG =
        UIImage::imageWithData(reinterpret_cast<const uint8_t*>(png.data()), png.size(), 2);
    ASSERT_NE(fromPNG, nullptr);
    EXPECT_EQ(fromPNG->pixelWidth(), 40);
    // 40 pixels at scale 2 are 20 points.
    EXPECT_EQ(fromPNG->size().width, 20.0);

    const std::vector<uint8_t> jpeg = CrossPromoJPEG(64, 32);
    std::shared_ptr<UIImage> fromJPEG = UIImage::imageWithData(jpeg.data(), jpeg.size(), 1);
    ASSERT_NE(fromJPEG, nullptr);
    EXPECT_EQ(fromJPEG->pixelWidth(), 64);
    EXPECT_EQ(fromJPEG->pixelHeight(), 32);
    // The ramp: dark on the left, red on the right, opaque.
    const std::vector<unsigned char>& pixels = fromJPEG->rgba();
    // Row 16, column 1, four bytes a pixel, so this is the red byte. The ramp had 4 there and 250
    // at column 62; the limits of 40 and 215 leave room for JPEG loss.
    EXPECT_LT(pixels[(16 * 64 + 1) * 4], 40);
    EXPECT_GT(pixels[(16 * 64 + 62) * 4], 215);
    // The fourth byte is alpha, which a JPEG doesn't carry, so the decoder has to fill in 255.
    EXPECT_EQ(pixels[(16 * 64 + 62) * 4 + 3], 255);

    // Starts with the signature of a real picture format, but one that isn't PNG or JPEG.
    const std::string junk = "GIF89a not a picture";
    EXPECT_EQ(UIImage::imageWithData(reinterpret_cast<const uint8_t*>(junk.data()), junk.size()), nullptr);
    // Cut in the header, in the tables, in the scan data and just before the end marker.
    for (size_t cut : {(size_t)3, (size_t)20, jpeg.size() / 2, jpeg.size() * 3 / 4, jpeg.size() - 2})
        EXPECT_EQ(UIImage::imageWithData(jpeg.data(), cut), nullptr) << cut;
    // Half a PNG still has a valid signature, so the refusal has to come from reading on.
    EXPECT_EQ(UIImage::imageWithData(reinterpret_cast<const uint8_t*>(png.data()), png.size() / 2), nullptr);
    // A null pointer with a length that isn't zero has to be refused before a byte is read.
    EXPECT_EQ(UIImage::imageWithData(nullptr, 10), nullptr);
}
