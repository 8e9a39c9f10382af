#include <gtest/gtest.h>

#include <QImage>

#include "picture_drawing.h"
#include "window_fixture.h"

namespace parvo::qt::test {
namespace {

struct PictureArea {
    int word = 0;      // pixels exactly in the word's colour
    int ground = 0;    // near-white pixels
    int other = 0;     // neither: antialiased edges, or anything wrong
    QRect wordBounds;  // where the word's pixels lie
};

PictureArea Analyse(const QImage& image, QRect area, QRgb colour) {
    PictureArea result;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = image.pixel(x, y) & 0xFFFFFF;
            if (pixel == (colour & 0xFFFFFF)) {
                ++result.word;
                result.wordBounds |= QRect(x, y, 1, 1);
            } else if (pixel == (kPictureGround & 0xFFFFFF)) {
                ++result.ground;
            } else {
                ++result.other;
            }
        }
    }
    return result;
}

TEST(Rendering, WindowShowsTheWordInItsColourOnTheNearWhiteGround) {
    const struct {
        Picture picture;
        QRgb colour;
    } cases[] = {{PICTURE_PASS, kPassGreen}, {PICTURE_FAIL, kFailRed}, {PICTURE_IDLE, kFailRed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        WindowFixture f;
        f.window->Initialise();
        f.window->show();
        f.dialog->SetStatusPicture(c.picture);
        const QImage shot = f.window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shot.size(), QSize(589, 236));

        // The picture fills the control from its top-left corner: 390 x 116 of it show.
        const QRect control = f.Control<QWidget>("statusPicture")->geometry();
        const QRect shown(control.topLeft(), QSize(390, 116));
        const PictureArea area = Analyse(shot, shown, c.colour);
        if (c.picture == PICTURE_IDLE) {
            EXPECT_EQ(area.ground, shown.width() * shown.height());
        } else {
            // A large word: thousands of solid pixels, a thin antialiased rim, the rest
            // ground; whole inside the control and roughly centred on the picture.
            EXPECT_GT(area.word, 4000);
            EXPECT_LT(area.other, area.word / 2);
            EXPECT_GT(area.ground, area.word);
            EXPECT_GT(area.wordBounds.width(), 250);
            EXPECT_GT(area.wordBounds.height(), 50);
            EXPECT_GT(area.wordBounds.left(), control.left() + 20);
            EXPECT_LT(area.wordBounds.right(), control.right() - 10);
            EXPECT_NEAR(area.wordBounds.center().y(), control.top() + 58, 6);
        }
        // The black frame's line runs round the picture.
        EXPECT_EQ(shot.pixel(control.left() - 1, control.center().y()) & 0xFFFFFF, 0u);
        EXPECT_EQ(shot.pixel(control.center().x(), control.top() - 1) & 0xFFFFFF, 0u);
    }
}

// The word is centred on the whole picture, whose right 42 pixels the 390-pixel control
// never shows: in the window it therefore sits right of the control's middle by half that.
TEST(Rendering, TheWordIsCentredOnItsPicture) {
    for (const auto& [picture, colour] :
         {std::pair{PICTURE_PASS, kPassGreen}, std::pair{PICTURE_FAIL, kFailRed}}) {
        SCOPED_TRACE(picture);
        const QImage image = DrawStatusPicture(picture).convertToFormat(QImage::Format_RGB32);
        QRect ink;  // every pixel that is not ground, the antialiased rim included
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if ((image.pixel(x, y) & 0xFFFFFF) != (kPictureGround & 0xFFFFFF)) {
                    ink |= QRect(x, y, 1, 1);
                }
            }
        }
        ASSERT_FALSE(ink.isEmpty());
        EXPECT_NEAR(ink.left(), image.width() - 1 - ink.right(), 2) << "left and right margins";
        EXPECT_NEAR(ink.top(), image.height() - 1 - ink.bottom(), 2) << "top and bottom margins";
        EXPECT_GT(Analyse(image, ink, colour).word, 0);
    }
}

TEST(Rendering, PicturesHaveTheirSizes) {
    EXPECT_EQ(DrawStatusPicture(PICTURE_IDLE).size(), QSize(431, 116));
    EXPECT_EQ(DrawStatusPicture(PICTURE_FAIL).size(), QSize(432, 117));
    EXPECT_EQ(DrawStatusPicture(PICTURE_PASS).size(), QSize(432, 117));
    EXPECT_TRUE(DrawStatusPicture(134).isNull());
}

}  // namespace
}  // namespace parvo::qt::test
