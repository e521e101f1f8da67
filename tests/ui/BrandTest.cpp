/*
 * Checks how the branded controls draw themselves: opacity and shadow as values, fill, outline and
 * logo as rendered pixels. No window is shown; the pixel tests paint into images and compare them.
 */
#include "desktop/ui/Brand.h"

#include "desktop/ui/BrandLogo.h"
#include "desktop/ui/Card.h"
#include "desktop/ui/PrimaryButton.h"
#include "desktop/ui/SoftButton.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace halcyon::test {
namespace {

TEST(BrandTest, PrimaryButtonFadesAndLosesItsShadowWhenItsContainerIsDisabled)
{
    Card card(QStringLiteral("系统来源"));
    auto* button = new PrimaryButton(QStringLiteral("下载并安装模板"));
    card.addWidget(button);
    EXPECT_EQ(button->opacity(), 1.0);
    EXPECT_TRUE(button->hasShadow());
    // Pressed and disabled are separate levels, 0.85 and 0.4, so the press is undone before the
    // card is disabled.
    button->setDown(true);
    EXPECT_EQ(button->opacity(), 0.85);
    button->setDown(false);

    // The button itself is not touched: Qt passes the card's disabled state on to its children.
    card.setEnabled(false);
    EXPECT_EQ(button->opacity(), 0.4);
    EXPECT_FALSE(button->hasShadow());
    card.setEnabled(true);
    EXPECT_TRUE(button->hasShadow());
}

TEST(BrandTest, PressedSoftButtonFadesItsFillButNotItsOutline)
{
    Brand::applyLightAppearance();
    SoftButton button(QStringLiteral("正常关机"));
    button.resize(120, 30);
    const auto pixel = [&button](int x, int y) { return button.grab().toImage().pixelColor(x, y); };
    // On a button of 120 x 30, (6, 15) lies at half height near the left edge, clear of the
    // centred text, and (60, 0) lies on the top edge.
    const QColor fill = pixel(6, 15);
    const QColor outline = pixel(button.width() / 2, 0);
    EXPECT_EQ(fill, Brand::mist);
    button.setDown(true);
    EXPECT_NE(pixel(6, 15), fill);
    EXPECT_EQ(pixel(button.width() / 2, 0), outline);
}

TEST(BrandTest, LogoImageIsMirroredOnlyWhenItFacesRight)
{
    ASSERT_TRUE(Brand::logo().has_value()); // built into the application
    const auto draw = [](bool facesRight) {
        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        BrandLogo::paint(painter, 64, facesRight);
        return image;
    };
    const QImage plain = draw(false);
    EXPECT_EQ(draw(true), plain.mirrored(true, false));
    // Guards the check above: with a symmetrical picture it would pass even if nothing were
    // mirrored.
    EXPECT_NE(plain, plain.mirrored(true, false));
}

} // namespace
} // namespace halcyon::test
