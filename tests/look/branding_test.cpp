/*
 * Checks the energy score bands, the fixed brand strings and the one-time migration notice. Two of
 * the band tests pass one score to the band, label and code functions and hand the three results
 * to expect_band, where a null expected code means that no band applies. The notice tests use a
 * fixture that points QSettings at a temporary folder before a settings object is built, so a
 * claim is written to a real file and read back by a later object.
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include "look/branding.hpp"

using namespace korvane::look;

namespace {

// Label and code both fall back to this dash when a score has no band.
const QString DASH = QStringLiteral(u"\u2014");

// An empty score stands for an absent one. When code is null, descriptor is not read.
struct BandCase {
    std::optional<int> score;
    const char* code;        // nullptr: no band
    const char* descriptor;
};

// Holds both ends of each band and the neighbours 0 and 11. The int limits would show arithmetic
// that overflows on the score.
const std::vector<BandCase> WHOLE_SCORES = {
    {std::nullopt, nullptr, nullptr}, {-1, nullptr, nullptr}, {0, nullptr, nullptr},
    {1, "A-", "LOWEST"},  {2, "A-", "LOWEST"},  {3, "A-", "LOWEST"},
    {4, "A+", "LOW"},     {5, "A+", "LOW"},
    {6, "AA", "HIGH"},    {7, "AA", "HIGH"},    {8, "AA", "HIGH"},
    {9, "AAA", "VERY HIGH"}, {10, "AAA", "VERY HIGH"},
    {11, nullptr, nullptr}, {std::numeric_limits<int>::min(), nullptr, nullptr},
    {std::numeric_limits<int>::max(), nullptr, nullptr},
};

// The ASSERT and the early return leave this helper alone, so the caller's loop goes on to its
// next score. The trace names the score in a failure.
void expect_band(const std::optional<std::pair<QString, QString>>& band, const QString& label, const QString& code,
                 const char* want_code, const char* want_descriptor, const std::string& what) {
    SCOPED_TRACE(what);
    if (!want_code) {
        EXPECT_FALSE(band.has_value());
        EXPECT_EQ(label, DASH);
        EXPECT_EQ(code, DASH);
        return;
    }
    // Must stop here when empty: the lines below dereference the optional.
    ASSERT_TRUE(band.has_value());
    EXPECT_EQ(band->first, QString::fromLatin1(want_code));
    EXPECT_EQ(band->second, QString::fromLatin1(want_descriptor));
    // Score 7, for example, has to read "AA · HIGH", built from the same two parts as the band.
    EXPECT_EQ(label, QString::fromLatin1(want_code) + QStringLiteral(u" \u00b7 ") + QString::fromLatin1(want_descriptor));
    EXPECT_EQ(code, QString::fromLatin1(want_code));
}

}  // namespace

TEST(EnergyBands, WholeScoresAndAbsentScore) {
    for (const BandCase& c : WHOLE_SCORES) {
        const std::string what = c.score ? std::to_string(*c.score) : std::string("absent");
        expect_band(korva_energy_band(c.score), korva_energy_label(c.score), korva_energy_code(c.score), c.code,
                    c.descriptor, what + " (optional)");
        // The same score once more as a plain int, so both ways of calling must agree.
        if (c.score) {
            expect_band(korva_energy_band(*c.score), korva_energy_label(*c.score), korva_energy_code(*c.score), c.code,
                        c.descriptor, what + " (plain)");
        }
    }
}

TEST(EnergyBands, FloatingScoresAreTruncatedTowardZero) {
    struct FloatCase {
        double score;
        const char* code;
        const char* descriptor;
    };
    // 3.99 becomes 3 and stays in A-, while 0.9 and -0.5 both become 0 and have no band. NaN, the
    // infinities and 1e300 do not fit an int, and casting them would be undefined.
    const FloatCase cases[] = {
        {3.99, "A-", "LOWEST"}, {4.0, "A+", "LOW"},  {5.999, "A+", "LOW"}, {7.9, "AA", "HIGH"},
        {8.5, "AA", "HIGH"},    {10.7, "AAA", "VERY HIGH"}, {0.9, nullptr, nullptr}, {-0.5, nullptr, nullptr},
        {11.0, nullptr, nullptr}, {std::nan(""), nullptr, nullptr},
        {std::numeric_limits<double>::infinity(), nullptr, nullptr},
        {-std::numeric_limits<double>::infinity(), nullptr, nullptr}, {1e300, nullptr, nullptr},
    };
    for (const FloatCase& c : cases) {
        expect_band(korva_energy_band(c.score), korva_energy_label(c.score), korva_energy_code(c.score), c.code,
                    c.descriptor, std::to_string(c.score));
    }
}

TEST(EnergyBands, TableCoversOneToTenWithoutGapsOrOverlaps) {
    // The lowest score not covered so far. A band of 1 to 3 moves it to 4, so a gap or an overlap
    // shows as a different lower end in the next band.
    int next = 1;
    for (const EnergyBand& band : KORVA_ENERGY_BANDS) {
        EXPECT_EQ(band.lower, next);
        EXPECT_LE(band.lower, band.upper);
        next = band.upper + 1;
    }
    EXPECT_EQ(next, 11);
}

TEST(BrandTexts, ExactValues) {
    EXPECT_EQ(BRAND_NAME, QStringLiteral("KORVANE"));
    // Compared as UTF-8 bytes. The literal is split after \xAD because the "c" that follows would
    // be read as another hex digit.
    EXPECT_EQ(BRAND_TAGLINE.toUtf8(), QByteArray("KORVANE \xE2\x80\x94 Ph\xC3\xA2n t\xC3\xAD" "ch Key, BPM & Korva Energy cho DJ"));
    EXPECT_EQ(KORVA_WHEEL_LABEL, QStringLiteral("Korva Wheel"));
    EXPECT_EQ(DJ_KEY_LABEL, QStringLiteral("DJ Key"));
    EXPECT_EQ(KORVA_KEY_LABEL, QStringLiteral("Korva Key"));
    EXPECT_EQ(KORVA_ENERGY_LABEL, QStringLiteral("Korva Energy"));
    EXPECT_EQ(KORVANE_LOGO_ASSET, QStringLiteral("korvane-logo.png"));
    EXPECT_EQ(KORVANE_ICON_ASSET, QStringLiteral("korvane.ico"));
    // Changing this key makes the notice due again, since a flag stored under the old key is no
    // longer found.
    EXPECT_EQ(MIGRATION_NOTICE_SETTING, QStringLiteral("ui/korvane_brand_migration_notice_v1"));
    EXPECT_EQ(MIGRATION_NOTICE_TITLE.toUtf8(), QByteArray("DRELLIX nay l\xC3\xA0 KORVANE"));
    EXPECT_FALSE(MIGRATION_NOTICE_BODY.isEmpty());
}

// The notice flag lives in the real settings store of the program, redirected to a temporary
// configuration folder.
class MigrationNotice : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, so no settings are touched without a valid folder.
    void SetUp() override {
        ASSERT_TRUE(config_.isValid());
        ::setenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit().constData(), 1);
        // Affects only QSettings objects created afterwards, so it has to come before the tests
        // build theirs.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config_.path());
    }
    QTemporaryDir config_;
};

TEST_F(MigrationNotice, DueOnceThenNeverAgain) {
    {
        QSettings settings(QStringLiteral("Ostrel Lab"), QStringLiteral("Drellix"));
        // Stops before the first write if the redirection did not take hold, which keeps the
        // user's own settings untouched.
        ASSERT_TRUE(settings.fileName().startsWith(config_.path())) << settings.fileName().toStdString();
        // The first claim answers true and sets the flag; the second finds it set.
        EXPECT_TRUE(claim_migration_notice(settings));
        EXPECT_FALSE(claim_migration_notice(settings));
    }
    // A later start reads the flag back from the file.
    QSettings later(QStringLiteral("Ostrel Lab"), QStringLiteral("Drellix"));
    EXPECT_TRUE(later.value(MIGRATION_NOTICE_SETTING).toBool());
    EXPECT_FALSE(claim_migration_notice(later));
}

TEST_F(MigrationNotice, StoredValuesCountByTheirTruth) {
    struct Stored {
        QVariant value;
        bool due;
    };
    // Follows QVariant::toBool: an empty text, "0" and "false" are false, other text such as "yes"
    // is true.
    const Stored cases[] = {
        {QVariant(false), true}, {QVariant(0), true}, {QVariant(QString()), true},
        {QVariant(QStringLiteral("false")), true}, {QVariant(QStringLiteral("0")), true},
        {QVariant(true), false}, {QVariant(1), false}, {QVariant(QStringLiteral("true")), false},
        {QVariant(QStringLiteral("yes")), false},
    };
    for (const Stored& c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString());
        {
            QSettings settings(QStringLiteral("Ostrel Lab"), QStringLiteral("Drellix"));
            // Overwrites the true flag left by the case before; the closing scope then writes it
            // out.
            settings.setValue(MIGRATION_NOTICE_SETTING, c.value);
        }
        QSettings settings(QStringLiteral("Ostrel Lab"), QStringLiteral("Drellix"));
        EXPECT_EQ(claim_migration_notice(settings), c.due);
        // Whether or not the notice was due, the flag is true after a claim.
        EXPECT_TRUE(settings.value(MIGRATION_NOTICE_SETTING).toBool());
    }
}
