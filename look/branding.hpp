#pragma once
// Brand texts, the Korva Energy bands and the application icon.
#include <QIcon>
#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

class QSettings;

namespace korvane::look {

inline const QString BRAND_NAME = QStringLiteral("KORVANE");
inline const QString BRAND_TAGLINE = QStringLiteral(u"KORVANE \u2014 Phân tích Key, BPM & Korva Energy cho DJ");
inline const QString KORVA_WHEEL_LABEL = QStringLiteral("Korva Wheel");
inline const QString DJ_KEY_LABEL = QStringLiteral("DJ Key");
inline const QString KORVA_KEY_LABEL = QStringLiteral("Korva Key");
inline const QString KORVA_ENERGY_LABEL = QStringLiteral("Korva Energy");
inline const QString KORVANE_LOGO_ASSET = QStringLiteral("korvane-logo.png");
inline const QString KORVANE_ICON_ASSET = QStringLiteral("korvane.ico");
inline const QString MIGRATION_NOTICE_SETTING = QStringLiteral("ui/korvane_brand_migration_notice_v1");
inline const QString MIGRATION_NOTICE_TITLE = QStringLiteral(u"DRELLIX nay là KORVANE");
inline const QString MIGRATION_NOTICE_BODY = QStringLiteral(
    u"Chỉ thay đổi thương hiệu. Dữ liệu của bạn và các tính năng hiện có vẫn giữ nguyên.");

// One band of the 1-10 energy rating; both bounds are inclusive.
struct EnergyBand {
    int lower;
    int upper;
    std::string_view code;
    std::string_view descriptor;
};

inline constexpr std::array<EnergyBand, 4> KORVA_ENERGY_BANDS = {{
    {1, 3, "A-", "LOWEST"},
    {4, 5, "A+", "LOW"},
    {6, 8, "AA", "HIGH"},
    {9, 10, "AAA", "VERY HIGH"},
}};

// (code, descriptor) of the band that holds the score; nothing for an absent score, a score
// outside 1-10 or a NaN. A floating-point score is truncated toward zero first.
std::optional<std::pair<QString, QString>> korva_energy_band(std::optional<int> score);
std::optional<std::pair<QString, QString>> korva_energy_band(int score);
std::optional<std::pair<QString, QString>> korva_energy_band(double score);

// "AA · HIGH"; an em dash alone when the score has no band.
QString korva_energy_label(std::optional<int> score);
QString korva_energy_label(int score);
QString korva_energy_label(double score);

// "AA"; an em dash alone when the score has no band.
QString korva_energy_code(std::optional<int> score);
QString korva_energy_code(int score);
QString korva_energy_code(double score);

// The application icon: the logo asset scaled into a square of max(16, size) pixels, keeping its
// proportions, or the painted substitute when the logo cannot be read. The file is read each time.
QIcon korvane_icon(int size = 64);
// The painted substitute: "KORVA" in a rounded outline on a dark square of max(16, size) pixels.
QIcon _fallback_brand_icon(int size);
// Another name for korvane_icon.
QIcon temporary_brand_icon(int size = 64);

// The one-time brand-change notice: true when it is due, in which case the flag is stored at once
// (before the notice is shown, so a notice left open when the program ends does not come back).
// False when the flag is already set.
bool claim_migration_notice(QSettings& settings);

}  // namespace korvane::look
