/*
 * Builds the Qt editors for tempo, wheel code and energy, each filled from a given value or a
 * default. They are returned without a parent, so the caller must place or delete them.
 */
#include "ui/dialogs/analysis_editors.hpp"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>

#include <cmath>

#include "core/camelot.hpp"
#include "core/error.hpp"
#include "core/numbers.hpp"

namespace korvane::dialogs {

const QStringList& camelot_codes() {
    static const QStringList codes = [] {
        QStringList out;
        for (int number = 1; number <= 12; ++number) {
            out << QString::number(number) + QLatin1Char('A');
            out << QString::number(number) + QLatin1Char('B');
        }
        return out;
    }();
    return codes;
}

std::string normalise_camelot(std::string_view code) {
    // Parsing and writing back gives the usual form; only core::Error counts as a text off the
    // wheel.
    try {
        const auto [root, mode] = core::from_camelot(code);
        return core::to_camelot(root, mode);
    } catch (const core::Error&) {
        return std::string(code);
    }
}

QDoubleSpinBox* make_bpm_input(std::optional<double> bpm) {
    auto* input = new QDoubleSpinBox;
    input->setRange(BPM_MINIMUM, BPM_MAXIMUM);
    input->setDecimals(1);
    input->setSingleStep(0.1);
    // Zero must be caught here: setValue clamps, so 0 would show as 40.0 rather than 120.0. A
    // tempo of 300 does clamp, to 260.0.
    const bool given = bpm && std::isfinite(*bpm) && *bpm != 0.0;
    input->setValue(given ? core::round_to(*bpm, 1) : DEFAULT_BPM);
    return input;
}

QComboBox* make_camelot_input(std::string_view camelot) {
    auto* input = new QComboBox;
    input->setEditable(false);
    input->addItems(camelot_codes());
    const std::string code = camelot.empty() ? std::string(DEFAULT_CAMELOT) : normalise_camelot(camelot);
    // addItems has already selected the first item, so a failed search (-1) leaves "1A".
    if (const int index = input->findText(QString::fromStdString(code), Qt::MatchExactly | Qt::MatchCaseSensitive);
        index >= 0)
        input->setCurrentIndex(index);
    return input;
}

QSpinBox* make_energy_input(std::optional<int> energy) {
    auto* input = new QSpinBox;
    input->setRange(1, 10);
    input->setSingleStep(1);
    input->setValue(energy && *energy != 0 ? *energy : DEFAULT_ENERGY);
    return input;
}

}  // namespace korvane::dialogs
