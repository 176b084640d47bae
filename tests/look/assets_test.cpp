#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

#include <filesystem>
#include <set>

#include "look/assets.hpp"
#include "look/branding.hpp"
#include "qt_app.hpp"
#include "temp_dir.hpp"

using namespace korvane::look;
namespace fs = std::filesystem;

TEST(AssetPaths, BuildTreeRunUsesTheSourceTree) {
    EXPECT_FALSE(installed_run());
    EXPECT_EQ(asset_root(), fs::path(KORVANE_SOURCE_ROOT));
    EXPECT_EQ(asset_path(QStringLiteral("korvane-logo.png")), fs::path(KORVANE_SOURCE_ROOT) / "assets" / "korvane-logo.png");
    // The name is appended as it is, whether or not such a file exists.
    EXPECT_EQ(asset_path(QStringLiteral("no such file.png")), fs::path(KORVANE_SOURCE_ROOT) / "assets" / "no such file.png");
}

TEST(AssetPaths, InstalledProgramLooksBesideItsBinFolder) {
    EXPECT_EQ(asset_root_for("/opt/korvane/bin"), fs::path("/opt/korvane/share/korvane"));
    EXPECT_EQ(asset_root_for("/usr/local/bin/"), fs::path("/usr/local/share/korvane"));
    EXPECT_EQ(asset_root_for(fs::path(KORVANE_BINARY_DIR) / "app"), fs::path(KORVANE_SOURCE_ROOT));
}

// The self-contained layout: one folder with "assets" beside the program. A prefix's bin/ keeps
// looking in share/korvane, and the build tree in the source tree, whatever lies beside them.
TEST(AssetPaths, SelfContainedLayoutLooksBesideTheProgram) {
    const korvane::test_support::TempDir temp("korvane-assets");
    const fs::path layout = temp / "opt dir" / "korvane";
    fs::create_directories(layout / "assets");
    fs::create_directories(temp / "prefix" / "bin");
    fs::create_directories(temp / "prefix" / "share" / "korvane" / "assets");
    fs::create_symlink(layout, temp / "link");
    const korvane::test_support::TempDir in_build("korvane-assets", KORVANE_BINARY_DIR);
    fs::create_directories(in_build / "assets");
    const struct {
        fs::path folder;
        bool self_contained;
        fs::path root;
    } cases[] = {
        {layout, true, layout},
        {temp / "link", true, layout},  // links resolved
        {temp / "prefix" / "bin", false, temp / "prefix" / "share" / "korvane"},
        {in_build.path(), false, fs::path(KORVANE_SOURCE_ROOT)},  // a development run stays one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(self_contained_layout(c.folder), c.self_contained);
        EXPECT_EQ(asset_root_for(c.folder), c.root);
    }
}

TEST(AssetFiles, LogoIsASquareOf256Pixels) {
    const QImage logo(QString::fromStdString(asset_path(KORVANE_LOGO_ASSET).string()));
    ASSERT_FALSE(logo.isNull()) << asset_path(KORVANE_LOGO_ASSET);
    EXPECT_EQ(logo.size(), QSize(256, 256));
    EXPECT_EQ(logo.pixelColor(0, 0), QColor(QStringLiteral("#091217")));
}

TEST(AssetFiles, IconFileHoldsEverySize) {
    QImageReader reader(QString::fromStdString(asset_path(KORVANE_ICON_ASSET).string()));
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    EXPECT_EQ(reader.format(), QByteArray("ico"));
    std::set<int> edges;
    const int count = reader.imageCount();
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << "image " << i << ": " << reader.errorString().toStdString();
        EXPECT_EQ(image.width(), image.height());
        edges.insert(image.width());
    }
    EXPECT_EQ(edges, (std::set<int>{16, 24, 32, 48, 64, 128, 256}));
}

TEST(ApplicationIcon, EdgeIsAtLeastSixteen) {
    korvane::test::qt_app();
    const std::pair<int, int> cases[] = {{0, 16}, {8, 16}, {-5, 16}, {16, 16}, {38, 38}, {64, 64}, {300, 300}};
    for (auto [size, edge] : cases) {
        SCOPED_TRACE(size);
        for (const QIcon& icon : {korvane_icon(size), _fallback_brand_icon(size)}) {
            const QList<QSize> sizes = icon.availableSizes();
            ASSERT_EQ(sizes.size(), 1);
            EXPECT_EQ(sizes.front(), QSize(edge, edge));
        }
    }
    EXPECT_EQ(korvane_icon().availableSizes(), QList<QSize>{QSize(64, 64)});
    EXPECT_EQ(temporary_brand_icon().availableSizes(), korvane_icon().availableSizes());
    EXPECT_EQ(temporary_brand_icon().pixmap(64).toImage(), korvane_icon().pixmap(64).toImage());
}

TEST(ApplicationIcon, SubstituteIsDrawnAsDescribed) {
    korvane::test::qt_app();
    const QImage image = _fallback_brand_icon(64).pixmap(64, 64).toImage();
    ASSERT_EQ(image.size(), QSize(64, 64));
    const QColor background(QStringLiteral("#091217"));
    const QColor accent(QStringLiteral("#49f5c8"));
    // The corner lies outside the rounded outline. The 2-pixel pen is centred on a rectangle
    // 1 pixel inside the edge, so it covers the two outermost rows and columns; inside: background.
    EXPECT_EQ(image.pixelColor(0, 0), background);
    EXPECT_EQ(image.pixelColor(63, 63), background);
    for (const QPoint p : {QPoint(32, 0), QPoint(32, 1), QPoint(0, 32), QPoint(1, 32), QPoint(63, 32), QPoint(32, 62)})
        EXPECT_EQ(image.pixelColor(p), accent) << p.x() << "," << p.y();
    for (const QPoint p : {QPoint(32, 2), QPoint(32, 5), QPoint(2, 32), QPoint(61, 32)})
        EXPECT_EQ(image.pixelColor(p), background) << p.x() << "," << p.y();
    // The word sits in the middle: accent pixels in the central band, none in the upper quarter
    // inside the outline.
    int central = 0, upper = 0;
    for (int y = 6; y < 58; ++y) {
        for (int x = 6; x < 58; ++x) {
            if (image.pixelColor(x, y) != accent) continue;
            if (y >= 24 && y < 40) ++central;
            if (y < 16) ++upper;
        }
    }
    EXPECT_GT(central, 20);
    EXPECT_EQ(upper, 0);
}
