// The sidebar options in the settings store: defaults of a first start, the one-time energy
// target migration, how stored text is read back, and what a change writes.
#include <QComboBox>

#include <gtest/gtest.h>

#include "support.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/options/settings_rules.hpp"
#include "ui/widgets/widgets.hpp"
#include "window_access.hpp"

namespace korvane::mainwindow {
namespace {

using support::WindowTest;

// Checks how the sidebar options travel between the settings store and the window's widgets. A
// test first puts text into the store, or leaves it empty as the base fixture made it, then opens
// a window, which reads the options while it is built. It then compares the widgets and accessors,
// syncs the window's settings and reads the store again to see what was written or left alone.
// Values must therefore be stored before open() is called. The parameterised suites run that same
// path once per table row, each with a cleared store.
class SidebarSettings : public WindowTest {
protected:
    std::unique_ptr<MainWindow> open() {
        return std::make_unique<MainWindow>(history, SecurityContextPtr{}, PromotionSourcePtr{}, prompts);
    }
    // Writes through a settings object of its own and syncs it, so the value is in place before a
    // window is opened.
    static void store(const QString& key, const QVariant& value) {
        QSettings settings = support::store();
        settings.setValue(key, value);
        settings.sync();
    }
    // A missing key gives an invalid QVariant, whose text is empty like that of a stored empty
    // string. Tests that need to prove a key is absent ask contains() instead.
    static QVariant stored(const QString& key) { return support::store().value(key); }
};

TEST_F(SidebarSettings, FirstStartDefaults) {
    auto window = open();
    EXPECT_EQ(window->energy_target_combo->currentText(), QStringLiteral("Artist"));
    EXPECT_EQ(internals(*window)._energy_target(), QStringLiteral("artist"));
    EXPECT_EQ(window->key_format_combo->currentIndex(), 0);
    EXPECT_EQ(internals(*window)._rename_key_format(), QStringLiteral("camelot"));
    EXPECT_FALSE(window->auto_fix_check->isChecked());
    EXPECT_EQ(window->auto_fix_check->text(), QStringLiteral(u"Tự động sửa: Tắt"));
    EXPECT_EQ(window->pattern_combo->currentIndex(), 0);
    EXPECT_FALSE(window->zero_pad_check->isChecked());
    EXPECT_TRUE(window->write_tags_check->isChecked());
    EXPECT_EQ(window->write_tags_check->text(), QStringLiteral(u"Ghi Key · BPM · Korva Energy"));
    window->settings->sync();
    EXPECT_EQ(stored(ENERGY_TARGET_SETTING).toString(), QStringLiteral("artist"));
    // The second argument is the opposite of the expected answer here and in the next two checks,
    // so a result merely taken from it would fail the test.
    EXPECT_TRUE(setting_enabled(stored(ENERGY_TARGET_MARKER_SETTING), false));
    EXPECT_FALSE(setting_enabled(stored(AUTO_FIX_SETTING), true));
    EXPECT_TRUE(setting_enabled(stored(AUTO_FIX_MARKER_SETTING), false));
    // Unlike the energy target and the auto-fix option, the key format is not written by a first
    // start; the combo just shows its first item.
    EXPECT_FALSE(support::store().contains(KEY_FORMAT_SETTING));
}

// One start of the window: what the store holds before, which combo item must be current, and what
// the store holds after. A nullptr leaves the key out entirely, which is a different case from a
// stored text that reads as false.
struct TargetCase {
    const char* stored_target;  // nullptr: none stored
    const char* marker;         // nullptr: none stored
    int expected_index;
    const char* target_after;   // what the store holds afterwards
};

class EnergyTargetStart : public SidebarSettings, public ::testing::WithParamInterface<TargetCase> {};

// The marker decides whether the stored target is kept. Without a marker that reads as true, the
// target is replaced by "artist" and the marker is set: "label" with marker "0" ends as "artist"
// at index 2. With marker "true" the same "label" stays and selects index 3.
TEST_P(EnergyTargetStart, MigrationAndSelection) {
    const TargetCase c = GetParam();
    if (c.stored_target) store(ENERGY_TARGET_SETTING, QString::fromUtf8(c.stored_target));
    if (c.marker) store(ENERGY_TARGET_MARKER_SETTING, QString::fromUtf8(c.marker));
    auto window = open();
    EXPECT_EQ(window->energy_target_combo->currentIndex(), c.expected_index);
    window->settings->sync();
    EXPECT_EQ(stored(ENERGY_TARGET_SETTING).toString(), QString::fromUtf8(c.target_after));
    // True after each start, whatever was stored before, so the replacement does not happen again
    // at the next start and a later choice survives.
    EXPECT_TRUE(setting_enabled(stored(ENERGY_TARGET_MARKER_SETTING), false));
}

// " YES " and "on" also count as true markers, so case and outer spaces do not matter there. The
// target itself must match an item's data exactly: "Label" selects index 0, yet its text stays in
// the store.
INSTANTIATE_TEST_SUITE_P(
    Stores, EnergyTargetStart,
    ::testing::Values(TargetCase{"comment", nullptr, 2, "artist"},   // from before the marker
                      TargetCase{"label", "0", 2, "artist"},         // a marker that reads as false
                      TargetCase{"label", "true", 3, "label"},
                      TargetCase{"comment", " YES ", 1, "comment"},
                      TargetCase{"energy", "1", 0, "energy"},
                      TargetCase{"Label", "true", 0, "Label"},       // no item has this data
                      TargetCase{"nonsense", "on", 0, "nonsense"}));

struct KeyFormatCase {
    const char* stored;
    int expected_index;
};

class KeyFormatStart : public SidebarSettings, public ::testing::WithParamInterface<KeyFormatCase> {};

// A stored text that matches no item falls back to index 0 on screen only; opening the window must
// not replace it in the store.
TEST_P(KeyFormatStart, Selection) {
    store(KEY_FORMAT_SETTING, QString::fromUtf8(GetParam().stored));
    auto window = open();
    EXPECT_EQ(window->key_format_combo->currentIndex(), GetParam().expected_index);
    window->settings->sync();
    EXPECT_EQ(stored(KEY_FORMAT_SETTING).toString(), QString::fromUtf8(GetParam().stored));  // never rewritten
}

// "Musical" differs from the item's data only in case and still falls back to index 0.
INSTANTIATE_TEST_SUITE_P(Stores, KeyFormatStart,
                         ::testing::Values(KeyFormatCase{"musical", 1}, KeyFormatCase{"camelot", 0},
                                           KeyFormatCase{"Musical", 0}, KeyFormatCase{"", 0}));

struct AutoFixCase {
    const char* stored;
    bool ticked;
};

class AutoFixStart : public SidebarSettings, public ::testing::WithParamInterface<AutoFixCase> {};

// Any stored text, even "junk", means that this is not a first start: the text is read but neither
// normalised nor replaced, so " TRUE " ticks the box and stays " TRUE " in the store.
TEST_P(AutoFixStart, StoredTextIsRead) {
    store(AUTO_FIX_SETTING, QString::fromUtf8(GetParam().stored));
    auto window = open();
    EXPECT_EQ(window->auto_fix_check->isChecked(), GetParam().ticked) << GetParam().stored;
    EXPECT_EQ(window->auto_fix_check->text(),
              GetParam().ticked ? QStringLiteral(u"Tự động sửa: Bật") : QStringLiteral(u"Tự động sửa: Tắt"));
    window->settings->sync();
    EXPECT_EQ(stored(AUTO_FIX_SETTING).toString(), QString::fromUtf8(GetParam().stored));
    EXPECT_FALSE(support::store().contains(AUTO_FIX_MARKER_SETTING));  // written only on a first start
}

// The whole text has to be a known word once case and outer spaces are ignored, so "yes please" is
// false although it begins with "yes".
INSTANTIATE_TEST_SUITE_P(Texts, AutoFixStart,
                         ::testing::Values(AutoFixCase{"yes", true}, AutoFixCase{" TRUE ", true}, AutoFixCase{"On", true},
                                           AutoFixCase{"1", true}, AutoFixCase{"0", false}, AutoFixCase{"no", false},
                                           AutoFixCase{"false", false}, AutoFixCase{"junk", false},
                                           AutoFixCase{"", false}, AutoFixCase{"yes please", false}));

// The inner block destroys the first window before the second one opens, so what the second one
// shows can only come from the store.
TEST_F(SidebarSettings, ChangesAreStoredAtOnceAndRestored) {
    {
        auto window = open();
        window->auto_fix_check->setChecked(true);
        EXPECT_EQ(window->auto_fix_check->text(), QStringLiteral(u"Tự động sửa: Bật"));
        // Index 1 is "comment" in this combo and "musical" in the next, as the store checks below
        // confirm.
        window->energy_target_combo->setCurrentIndex(1);
        window->key_format_combo->setCurrentIndex(1);
        window->pattern_combo->setCurrentIndex(4);
        window->zero_pad_check->setChecked(true);
        window->write_tags_check->setChecked(false);
        // The label stays the same when unticked, unlike the auto-fix box, whose text changes with
        // its state.
        EXPECT_EQ(window->write_tags_check->text(), QStringLiteral(u"Ghi Key · BPM · Korva Energy"));
        window->settings->sync();
        EXPECT_TRUE(setting_enabled(stored(AUTO_FIX_SETTING), false));
        EXPECT_EQ(stored(ENERGY_TARGET_SETTING).toString(), QStringLiteral("comment"));
        EXPECT_EQ(stored(KEY_FORMAT_SETTING).toString(), QStringLiteral("musical"));
    }
    auto window = open();
    EXPECT_TRUE(window->auto_fix_check->isChecked());
    EXPECT_EQ(internals(*window)._energy_target(), QStringLiteral("comment"));
    EXPECT_EQ(internals(*window)._rename_key_format(), QStringLiteral("musical"));
    // Not stored: the pattern, zero-pad and write-tags boxes start as always.
    EXPECT_EQ(window->pattern_combo->currentIndex(), 0);
    EXPECT_FALSE(window->zero_pad_check->isChecked());
    EXPECT_TRUE(window->write_tags_check->isChecked());
}

// Index -1 leaves a combo without a current item, so the accessors have no data to return and use
// fixed values. For the energy target that is "energy", not the "artist" of a first start.
TEST_F(SidebarSettings, AccessorsFallBackWhenNoItemIsCurrent) {
    auto window = open();
    window->energy_target_combo->setCurrentIndex(-1);
    window->key_format_combo->setCurrentIndex(-1);
    EXPECT_EQ(internals(*window)._energy_target(), QStringLiteral("energy"));
    EXPECT_EQ(internals(*window)._rename_key_format(), QStringLiteral("camelot"));
    window->settings->sync();
    // Clearing the selection counts as a change as well, so the fallback values are written to the
    // store.
    EXPECT_EQ(stored(ENERGY_TARGET_SETTING).toString(), QStringLiteral("energy"));
    EXPECT_EQ(stored(KEY_FORMAT_SETTING).toString(), QStringLiteral("camelot"));
}

TEST_F(SidebarSettings, EnergyHelpGoesThroughThePrompts) {
    auto window = open();
    window->show_energy_help();
    // ASSERT rather than EXPECT, because the lines below index calls[0] and must not run on an
    // empty list.
    ASSERT_EQ(prompts->calls.size(), 1u);
    EXPECT_EQ(prompts->calls[0].kind, QStringLiteral("information"));
    EXPECT_EQ(prompts->calls[0].title, QStringLiteral(u"Nơi ghi Korva Energy"));
    EXPECT_EQ(prompts->calls[0].text, ENERGY_HELP_TEXT);
}

}  // namespace
}  // namespace korvane::mainwindow
