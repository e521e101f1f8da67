/*
 * Builds the welcome page and paints its backdrop. The constructor stacks two layers in a single
 * grid cell: a centred column with logo, texts and chips, and the credit line at the bottom.
 * Painting fills the widget with a gradient and two translucent circles, which lie behind the
 * child widgets and are placed anew from the current size at each paint.
 */
#include "desktop/ui/WelcomeView.h"

#include "desktop/ui/Brand.h"
#include "desktop/ui/BrandLogo.h"
#include "desktop/ui/Chip.h"

#include <algorithm>

#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

namespace halcyon {
namespace {

// Makes a centred label in the given font and colour. The parent owns it, so callers need not keep
// the pointer.
QLabel* text(const QString& content, const QFont& font, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(content, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// A circle whose frame is width wide and as tall as the area allows, moved by offset from
// the centre.
void drawCircle(QPainter& painter, const QRectF& area, double width, QPointF offset, QColor colour,
                double opacity)
{
    // The height caps the diameter: a width of 520 in an area 400 high gives a circle of 400.
    const double diameter = std::min(width, area.height());
    // The colour is passed by value, so this alpha does not reach the shared brand colour.
    colour.setAlphaF(static_cast<float>(opacity));
    painter.setBrush(colour);
    painter.drawEllipse(area.center() + offset, diameter / 2, diameter / 2);
}

} // namespace

WelcomeView::WelcomeView(QWidget* parent)
    : QWidget(parent)
{
    // The group and the credit line share one cell: the group is centred in the whole area, as
    // the circles are, and the credit line sits at its bottom edge.
    auto* layers = new QGridLayout(this);
    layers->setContentsMargins(0, 0, 0, 0);
    auto* group = new QWidget(this);
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto* logo = new BrandLogo(96, false, group);
    auto* shadow = new QGraphicsDropShadowEffect(logo);
    QColor shadowColour = Brand::blue;
    shadowColour.setAlphaF(0.35F);
    shadow->setColor(shadowColour);
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 8);
    // The logo takes ownership of the effect.
    logo->setGraphicsEffect(shadow);
    column->addWidget(logo, 0, Qt::AlignHCenter);

    QFont name = Brand::font(Brand::TextStyle::title2, QFont::Bold);
    // Replaces the size that came with the text style and keeps its family and weight.
    name.setPixelSize(40);
    column->addWidget(text(QStringLiteral("岚桥澄明AI"), name, Brand::ink, group));
    column->addWidget(text(QString::fromUtf8(Brand::slogan), Brand::font(Brand::TextStyle::title3),
                           Brand::blue, group));
    column->addSpacing(4);
    column->addWidget(
        text(QStringLiteral("你的本地 AI 工作台：独立 Linux 桌面，预装 Claude Code。\n"
                            "配置资源后点击「启动工作台」，所有文件都保存在这台电脑上。"),
             Brand::font(Brand::TextStyle::body), Brand::secondaryText, group));
    column->addSpacing(6);
    auto* chips = new QHBoxLayout();
    chips->setSpacing(10);
    // This stretch and the one after the chips share the spare width equally, which keeps the
    // chips centred.
    chips->addStretch();
    for (const QString& chip :
         {QStringLiteral("独立隔离"), QStringLiteral("开箱即用"), QStringLiteral("数据本地")})
        chips->addWidget(new Chip(chip, group));
    chips->addStretch();
    column->addLayout(chips);
    layers->addWidget(group, 0, 0, Qt::AlignCenter);

    credit_ = text(QString::fromUtf8(Brand::credit), Brand::font(Brand::TextStyle::caption),
                   Brand::secondaryText, this);
    // The label is aligned to the bottom edge, so this inner margin is what lifts its text 16
    // pixels above it.
    credit_->setContentsMargins(0, 0, 0, 16);
    layers->addWidget(credit_, 0, 0, Qt::AlignHCenter | Qt::AlignBottom);
    group_ = group;
}

void WelcomeView::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, Brand::mist);
    gradient.setColorAt(1, Qt::white);
    painter.fillRect(rect(), gradient);
    // Without this the circles would get an outline in the default pen.
    painter.setPen(Qt::NoPen);
    // Offsets are from the centre, with negative y upwards. In an area 800 high this circle has
    // radius 260 and its centre 200 above the middle, so it reaches 460 up and the top edge, 400
    // up, cuts it.
    drawCircle(painter, rect(), 520, {220, -200}, Brand::sky, 0.10);
    drawCircle(painter, rect(), 380, {-260, 220}, Brand::deep, 0.06);
}

} // namespace halcyon
