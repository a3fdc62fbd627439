// The splash window: its place on the screen by the truncated-half rule,
// its picture by culture, and shrinking to nothing and back.
#include "app/AppImages.h"
#include "app/KTSplashWindow.h"
#include "AppTestSupport.h"
#include "ShellWindowsTestSupport.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using shelltest::ShellWindowTest;

class KTSplashWindowTest : public ShellWindowTest {};

TEST_F(KTSplashWindowTest, OriginUsesTheTruncatedHalfOfTheScreen) {
    struct Case {
        QSizeF screen;
        QPointF origin;
    };
    // y is the top edge: the window's bottom lies (truncated half height
    // less 155.5) above the screen's bottom.
    const std::vector<Case> cases = {
        {QSizeF(1279, 1024), QPointF(440.5, 356.5)}, {QSizeF(1280, 800), QPointF(441.5, 244.5)},
        {QSizeF(1279, 1023), QPointF(440.5, 356.5)}, {QSizeF(1920, 1080), QPointF(761.5, 384.5)},
        {QSizeF(397, 311), QPointF(-0.5, 0.5)},
    };
    for (const auto& c : cases) {
        QPointF origin = KTSplashWindow::splashOrigin(c.screen);
        EXPECT_DOUBLE_EQ(origin.x(), c.origin.x()) << c.screen.width() << "x" << c.screen.height();
        EXPECT_DOUBLE_EQ(origin.y(), c.origin.y()) << c.screen.width() << "x" << c.screen.height();
    }
}

TEST_F(KTSplashWindowTest, FrameSitsOnWholePixelsOfTheScreen) {
    EXPECT_EQ(KTSplashWindow::splashFrame(QRect(0, 0, 1279, 1024)), QRect(440, 356, 397, 311));
    // A screen that does not start at 0,0 (a second monitor's layout).
    EXPECT_EQ(KTSplashWindow::splashFrame(QRect(100, 50, 1280, 800)), QRect(541, 294, 397, 311));
}

TEST_F(KTSplashWindowTest, EveryCultureHasItsSplashPicture) {
    for (const char* culture : {"en-US", "fr-FR", "es-ES", "ja-JP", "zh-CHS", "it-IT", "de-DE"}) {
        QPixmap picture = AppImages::pixmap(std::string("G-SPLASH_") + culture + ".png");
        ASSERT_FALSE(picture.isNull()) << culture;
        EXPECT_EQ(picture.size(), QSize(KTSplashWindow::kWidth, KTSplashWindow::kHeight)) << culture;
    }
    // The pictures differ by culture (the stripe along the bottom).
    QImage french = AppImages::pixmap("G-SPLASH_fr-FR.png").toImage();
    QImage german = AppImages::pixmap("G-SPLASH_de-DE.png").toImage();
    EXPECT_NE(french.pixelColor(10, 300), german.pixelColor(10, 300));
}

TEST_F(KTSplashWindowTest, BorderlessCentredWithTheCulturesPicture) {
    shelltest::setConfigValue("app.culture", "fr-FR");
    KTSplashWindow window;
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window.backgroundImageName(), "G-SPLASH_fr-FR.png");
    ASSERT_FALSE(window.backgroundPixmap().isNull());
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(window.geometry(), KTSplashWindow::splashFrame(screen->geometry()));

    window.show();
    ASSERT_TRUE(apptest::waitUntil([&] { return window.isVisible(); }));
    QImage picture = window.grab().toImage();
    ASSERT_EQ(picture.size(), QSize(397, 311));
    // The first band of the French stripe, bottom left.
    EXPECT_EQ(picture.pixelColor(10, 300), QColor(0, 85, 164));
    EXPECT_TRUE(apptest::saveScreenshot(&window, "splash_window_fr-FR"));
}

TEST_F(KTSplashWindowTest, WithoutACultureTheEnglishPictureIsUsed) {
    KTSplashWindow window;  // the shipped configuration has no culture yet
    EXPECT_EQ(window.backgroundImageName(), "G-SPLASH_en-US.png");
    EXPECT_FALSE(window.backgroundPixmap().isNull());
}

TEST_F(KTSplashWindowTest, ShrinksToNothingAtItsOriginAndComesBack) {
    KTSplashWindow window;
    window.show();
    ASSERT_TRUE(apptest::waitUntil([&] { return window.isVisible(); }));
    const QRect frame = window.geometry();

    window.shrinkToZeroSize();
    EXPECT_EQ(window.geometry().size(), QSize(0, 0));
    EXPECT_EQ(window.geometry().topLeft(), frame.topLeft());
    EXPECT_TRUE(window.isVisible());

    // The culture may change meanwhile (the first-launch set-up chooses it).
    shelltest::setConfigValue("app.culture", "ja-JP");
    window.setBackgroundFromSplashImage();
    window.restoreFrame();
    EXPECT_EQ(window.geometry(), frame);
    EXPECT_EQ(window.backgroundImageName(), "G-SPLASH_ja-JP.png");
    EXPECT_TRUE(apptest::saveScreenshot(&window, "splash_window_ja-JP"));
}

TEST_F(KTSplashWindowTest, AMissingPictureLeavesAPlainWindow) {
    KTSplashWindow window;
    window.setBackgroundImage("G-SPLASH_xx-XX.png");
    EXPECT_TRUE(window.backgroundPixmap().isNull());
    window.show();
    EXPECT_FALSE(window.grab().isNull());
}

}  // namespace
