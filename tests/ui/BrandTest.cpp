/*
 * Holds the styled widgets to their look without showing them in a window. Where a number says
 * enough, a test reads opacity() or hasShadow(); elsewhere it renders the widget with grab() and
 * compares pixels with Brand colours or with an earlier rendering. The light appearance is applied
 * before any pixel is compared with a Brand colour. The logo is painted straight into an image
 * instead.
 */
#include "desktop/ui/Brand.h"

#include "desktop/ui/BrandLogo.h"
#include "desktop/ui/Card.h"
#include "desktop/ui/PrimaryButton.h"
#include "desktop/ui/SoftButton.h"
#include "desktop/ui/Toggle.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace halcyon::test {
namespace {

TEST(BrandTest, PrimaryButtonFadesAndLosesItsShadowWhenItsContainerIsDisabled)
{
    // The button becomes a child of the card, and Qt passes a parent's disabled state on to its
    // children; the test never disables the button itself.
    Card card(QStringLiteral("系统来源"));
    auto* button = new PrimaryButton(QStringLiteral("下载并安装模板"));
    card.addWidget(button);
    EXPECT_EQ(button->opacity(), 1.0);
    EXPECT_TRUE(button->hasShadow());
    button->setDown(true);
    EXPECT_EQ(button->opacity(), 0.85);
    button->setDown(false);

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
    // At half the 30 px height, x = 6 has to land on bare fill, past the outline and before the
    // label. The top row at half the width lies on the outline.
    const QColor fill = pixel(6, 15);
    const QColor outline = pixel(button.width() / 2, 0);
    EXPECT_EQ(fill, Brand::mist);
    button.setDown(true);
    EXPECT_NE(pixel(6, 15), fill);
    EXPECT_EQ(pixel(button.width() / 2, 0), outline);
}

TEST(BrandTest, ADisabledSoftButtonFadesAsThePrimaryButtonDoesAndShowsNoPress)
{
    Brand::applyLightAppearance();
    Card card(QStringLiteral("系统来源"));
    auto* button = new SoftButton(QStringLiteral("导入预装模板…"));
    card.addWidget(button);
    button->resize(160, 30);
    // The fill, the outline and the middle of the label.
    const auto look = [button] {
        const QImage image = button->grab().toImage();
        std::vector<QColor> colours;
        for (const QPoint at : {QPoint(6, 15), QPoint(button->width() / 2, 0)})
            colours.push_back(image.pixelColor(at));
        // Scanning the middle row takes in the label's glyphs without having to know where they
        // start.
        for (int x = 0; x < image.width(); ++x)
            colours.push_back(image.pixelColor(x, image.height() / 2));
        return colours;
    };
    const std::vector<QColor> enabled = look();
    EXPECT_EQ(enabled[0], Brand::mist);

    // Disabled through its card, as the sidebar disables it.
    card.setEnabled(false);
    EXPECT_EQ(button->opacity(), 0.4);
    const std::vector<QColor> disabled = look();
    EXPECT_NE(disabled[0], Brand::mist);
    EXPECT_NE(disabled[1], enabled[1]);
    EXPECT_NE(disabled, enabled);
    // Code can still set a disabled button down; the picture has to stay the faded one.
    button->setDown(true);
    EXPECT_EQ(look(), disabled);
    button->setDown(false);

    card.setEnabled(true);
    EXPECT_EQ(look(), enabled);
}

TEST(BrandTest, AToggleThatIsOnShowsTheAccentBlue)
{
    Brand::applyLightAppearance();
    Toggle toggle(QStringLiteral("允许虚拟机使用麦克风"));
    toggle.resize(toggle.sizeHint());
    // Only an exact match counts. Blue blended at reduced opacity with what lies behind it is
    // another colour, so a disabled toggle shows none.
    const auto blueShown = [&toggle] {
        const QImage image = toggle.grab().toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == Brand::blue)
                    return true;
        return false;
    };
    EXPECT_FALSE(blueShown());
    toggle.setChecked(true);
    EXPECT_TRUE(blueShown());
    toggle.setEnabled(false); // faded, as the buttons are
    EXPECT_FALSE(blueShown());
}

TEST(BrandTest, LogoImageIsMirroredOnlyWhenItFacesRight)
{
    ASSERT_TRUE(Brand::logo().has_value()); // built into the application
    const auto draw = [](bool facesRight) {
        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so without this fill two drawings could differ
        // outside the logo.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        BrandLogo::paint(painter, 64, facesRight);
        return image;
    };
    const QImage plain = draw(false);
    EXPECT_EQ(draw(true), plain.mirrored(true, false));
    // A symmetrical logo would pass the check above even if facesRight did nothing; this rules
    // that out.
    EXPECT_NE(plain, plain.mirrored(true, false));
}

} // namespace
} // namespace halcyon::test
