// Paints the brand logo and the multi-size icon file with the application's own substitute-icon
// drawing and writes them into an assets folder:
//   korvane_brand_assets [<assets folder>]     (default: the source tree's assets/)
// The output is committed; run this again only when the drawing changes.
#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "look/branding.hpp"
#include "platform/atomic_file.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::look::_fallback_brand_icon;

constexpr int LOGO_EDGE = 256;
constexpr int ICON_EDGES[] = {16, 24, 32, 48, 64, 128, 256};

QImage painted(int edge) {
    return _fallback_brand_icon(edge).pixmap(edge, edge).toImage().convertToFormat(QImage::Format_ARGB32);
}

QByteArray png_bytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) throw std::runtime_error("PNG encoding failed");
    return bytes;
}

void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// An icon file whose images are stored as PNG data, one directory entry per size.
std::string ico_bytes(const std::vector<QImage>& images) {
    std::vector<QByteArray> payloads;
    for (const QImage& image : images) payloads.push_back(png_bytes(image));
    std::string out;
    put16(out, 0);  // reserved
    put16(out, 1);  // icon
    put16(out, static_cast<std::uint16_t>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int w = images[i].width(), h = images[i].height();
        out.push_back(static_cast<char>(w >= 256 ? 0 : w));  // 0 stands for 256
        out.push_back(static_cast<char>(h >= 256 ? 0 : h));
        out.push_back(0);  // no palette
        out.push_back(0);  // reserved
        put16(out, 1);     // colour planes
        put16(out, 32);    // bits per pixel
        put32(out, static_cast<std::uint32_t>(payloads[i].size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(payloads[i].size());
    }
    for (const QByteArray& payload : payloads) out.append(payload.constData(), static_cast<std::size_t>(payload.size()));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    try {
        const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path(KORVANE_SOURCE_ROOT) / "assets";
        fs::create_directories(folder);

        const QByteArray logo = png_bytes(painted(LOGO_EDGE));
        korvane::platform::write_file_atomic(folder / korvane::look::KORVANE_LOGO_ASSET.toStdString(),
                                             std::string_view(logo.constData(), static_cast<std::size_t>(logo.size())));

        std::vector<QImage> images;
        for (int edge : ICON_EDGES) images.push_back(painted(edge));
        korvane::platform::write_file_atomic(folder / korvane::look::KORVANE_ICON_ASSET.toStdString(), ico_bytes(images));

        std::printf("wrote %s and %s in %s\n", korvane::look::KORVANE_LOGO_ASSET.toStdString().c_str(),
                    korvane::look::KORVANE_ICON_ASSET.toStdString().c_str(), folder.string().c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvane_brand_assets: %s\n", e.what());
        return 1;
    }
}
