// Our icons drawn from their SVG files directly: the same pixels as the SVG
// icon engine gives, and the tinted pictures made from them in the colour
// asked each time, whatever was asked before.

#include "services/theme/icon_pixmap.h"

#include "services/theme/my_theme.h"
#include "widgets/peers/peer_card.h"
#include "widgets/tabs/tab_icons.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <functional>
#include <optional>

namespace app {
namespace {

QString asset(const QString& name)
{
    return QStringLiteral(":/assets/") + name;
}

// A pixel the shape covers fully, where a tint shows as the colour itself.
std::optional<QPoint> solidPixel(const QImage& shape)
{
    const QImage argb = shape.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(argb.pixel(x, y)) == 255) {
                return QPoint(x, y);
            }
        }
    }
    return std::nullopt;
}

TEST(IconPixmap, EveryAssetIsDrawnAsTheIconEngineDrawsIt)
{
    const QStringList names = QDir(QStringLiteral(":/assets")).entryList({QStringLiteral("*.svg")});
    ASSERT_GT(names.size(), 20);
    for (const QString& name : names) {
        for (const int side : {12, 18, 22, 40}) {
            const QSize size(side, side);
            const QPixmap engine = QIcon(asset(name)).pixmap(size);
            const QPixmap drawn = iconPixmap(asset(name), size);
            ASSERT_FALSE(drawn.isNull()) << name.toStdString();
            EXPECT_EQ(drawn.devicePixelRatio(), engine.devicePixelRatio()) << name.toStdString();
            EXPECT_EQ(drawn.toImage(), engine.toImage()) << name.toStdString() << " at " << side;
            EXPECT_EQ(iconPixmap(asset(name), size).toImage(), engine.toImage()) << "kept: " << name.toStdString();
        }
    }
}

TEST(IconPixmap, OtherFilesGoThroughTheIconEngines)
{
    const struct {
        QString path;
        bool drawn;
    } rows[] = {
        {asset(QStringLiteral("icon.png")), true},
        {asset(QStringLiteral("no_such_picture.svg")), false},
        {asset(QStringLiteral("no_such_picture.png")), false},
    };
    for (const auto& row : rows) {
        const QPixmap drawn = iconPixmap(row.path, QSize(24, 24));
        EXPECT_EQ(!drawn.isNull(), row.drawn) << row.path.toStdString();
        if (row.drawn) {
            EXPECT_EQ(drawn.toImage(), QIcon(row.path).pixmap(QSize(24, 24)).toImage()) << row.path.toStdString();
        }
    }
}

// A theme change asks the same picture in another colour: each answer is in
// the colour asked then, cached or not.
TEST(IconPixmap, TintedPicturesTakeTheColourAskedEachTime)
{
    const QString name = QStringLiteral("more_vert.svg");
    const int side = 20;
    const std::optional<QPoint> solid = solidPixel(iconPixmap(asset(name), QSize(side, side)).toImage());
    ASSERT_TRUE(solid.has_value());
    const struct {
        const char* helper;
        std::function<QImage(const QColor&)> draw;
    } helpers[] = {
        {"tintedIcon", [&](const QColor& c) { return tintedIcon(asset(name), side, c.rgba()).toImage(); }},
        {"tintedAsset", [&](const QColor& c) { return tintedAsset(name, side, c).toImage(); }},
        {"tintedPicture",
         [&](const QColor& c) { return tintedPicture(asset(name), c, side).pixmap(side, side).toImage(); }},
    };
    for (const auto& helper : helpers) {
        for (const QColor colour : {QColor(0xE0, 0x20, 0x20), QColor(0x20, 0x40, 0xE0), QColor(0xE0, 0x20, 0x20)}) {
            const QImage picture = helper.draw(colour).convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(picture.size(), QSize(side, side)) << helper.helper;
            EXPECT_EQ(picture.pixel(*solid), colour.rgba()) << helper.helper << " in " << colour.name().toStdString();
        }
    }
}

// tintedPicture once tinted the icon engine's icon; drawn from the file now,
// its pictures are the same.
TEST(IconPixmap, TintedPicturesMatchTheTintedIconOfTheEngine)
{
    for (const char* name : {"settings.svg", "close.svg", "help_outline.svg", "eye.svg", "peer_fav.svg"}) {
        for (const QColor colour : {QColor(Qt::white), QColor(0x33, 0x33, 0x33), QColor(0, 0x71, 0xFF, 128)}) {
            const QString path = asset(QString::fromLatin1(name));
            const QIcon before = SvgColorFilter(colour).apply(QIcon(path), QSize(18, 18));
            const QIcon now = tintedPicture(path, colour, 18);
            EXPECT_EQ(now.availableSizes(), before.availableSizes()) << name;
            EXPECT_EQ(now.pixmap(18, 18).toImage(), before.pixmap(18, 18).toImage())
                << name << " in " << colour.name(QColor::HexArgb).toStdString();
        }
    }
}

} // namespace
} // namespace app
