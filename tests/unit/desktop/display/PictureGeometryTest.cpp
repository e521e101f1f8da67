/*
 * Checks the geometry between the guest's picture and the area it is drawn in: where the picture
 * lands, then points going from area to picture, then rectangles going from picture to area.
 */
#include "desktop/display/PictureGeometry.h"

#include <gtest/gtest.h>

namespace halcyon::test {
namespace {

TEST(PictureGeometryTest, ThePictureFillsTheAreaWithItsAspectKeptAndCentred)
{
    struct Case {
        QSize picture, area;
        QRectF target;
    };
    // The smaller of the two ratios sets the scale. In the second case 720/1440 = 0.5 beats
    // 900/900 = 1, so the height is 450 and the spare 450 splits into 225 above and below.
    const Case cases[] = {
        {{1440, 900}, {1440, 900}, {0, 0, 1440, 900}},  // 1:1
        {{1440, 900}, {720, 900}, {0, 225, 720, 450}},  // narrower: bars above and below
        {{1440, 900}, {1440, 450}, {360, 0, 720, 450}}, // lower: bars left and right
        {{640, 480}, {1280, 1000}, {0, 20, 1280, 960}}, // larger: scaled up
        {{1440, 900}, {0, 0}, {}},                      // no area
        {{}, {800, 600}, {}},                           // no picture
    };
    for (const auto& c : cases) {
        const PictureGeometry geometry(c.picture, c.area);
        EXPECT_EQ(geometry.target(), c.target) << c.area.width() << "x" << c.area.height();
    }
}

TEST(PictureGeometryTest, PointsMapToThePicturePixelUnderThemAndStayInside)
{
    const PictureGeometry geometry({1440, 900}, {720, 900}); // half size, 225 down
    EXPECT_EQ(geometry.toPicture({0, 225}), QPoint(0, 0));
    EXPECT_EQ(geometry.toPicture({360.4, 450}), QPoint(720, 450));
    // Doubling gives 1439.8 and 899.8; rounding up would land one past the last pixel.
    EXPECT_EQ(geometry.toPicture({719.9, 674.9}), QPoint(1439, 899));
    // On the bars or outside: the nearest edge.
    EXPECT_EQ(geometry.toPicture({-5, 10}), QPoint(0, 0));
    EXPECT_EQ(geometry.toPicture({900, 890}), QPoint(1439, 899));
    EXPECT_EQ(PictureGeometry().toPicture({10, 10}), QPoint(0, 0));
}

TEST(PictureGeometryTest, AnUpdatedRectangleCoversItsScaledPlaceWithAPixelToSpare)
{
    const PictureGeometry same({1440, 900}, {1440, 900});
    EXPECT_EQ(same.toArea({10, 20, 64, 64}), QRect(9, 19, 66, 66));
    const PictureGeometry half({1440, 900}, {720, 900});
    // Halved and moved down 225 this is (5, 235) with size 32; one more pixel on each side gives
    // (4, 234) with size 34.
    EXPECT_EQ(half.toArea({10, 20, 64, 64}), QRect(4, 234, 34, 34));
    EXPECT_EQ(PictureGeometry().toArea({0, 0, 10, 10}), QRect());
}

} // namespace
} // namespace halcyon::test
