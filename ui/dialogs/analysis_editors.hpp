#pragma once
// The BPM, DJ key and Korva Energy editors that the batch tag dialog and the track editor share,
// and the record of the analysis values a dialog hands back.
#include <QStringList>

#include <optional>
#include <string>
#include <string_view>

class QComboBox;
class QDoubleSpinBox;
class QSpinBox;

namespace korvane::dialogs {

inline constexpr double BPM_MINIMUM = 40.0;
inline constexpr double BPM_MAXIMUM = 260.0;
inline constexpr double DEFAULT_BPM = 120.0;
inline constexpr int DEFAULT_ENERGY = 5;
inline constexpr std::string_view DEFAULT_CAMELOT = "8A";

// "1A", "1B", "2A", "2B" … "12A", "12B".
const QStringList& camelot_codes();

// The wheel code written the usual way: "8a", " 08A" -> "8A". A text that names no code on the
// wheel comes back unchanged.
std::string normalise_camelot(std::string_view code);

// 40.0–260.0, one decimal, step 0.1; the given tempo, or 120.0 when it is missing or zero.
QDoubleSpinBox* make_bpm_input(std::optional<double> bpm);
// The 24 codes, not editable; the given code (normalised), or "8A" when it is empty. A code off the
// wheel leaves the first item selected.
QComboBox* make_camelot_input(std::string_view camelot);
// 1–10; the given energy, or 5 when it is missing or zero.
QSpinBox* make_energy_input(std::optional<int> energy);

// The analysis values to apply; a missing value stays as the track has it.
struct AnalysisChanges {
    std::optional<double> bpm;
    std::optional<std::string> key;  // a wheel code, "1A" to "12B"
    std::optional<int> energy;

    bool empty() const { return !bpm && !key && !energy; }
    bool operator==(const AnalysisChanges&) const = default;
};

}  // namespace korvane::dialogs
