// The manual correction of one record, as the batch tag edit needs it. The tag actions of the
// window own it; this file goes when they land here.
#include <string>

#include "core/camelot.hpp"
#include "core/error.hpp"
#include "ui/mainwindow/mainwindow.hpp"

namespace korvane::mainwindow {

void MainWindow::_apply_manual_tag(core::TrackResult& result, double bpm, const std::string& camelot, int energy) {
    if (!(bpm >= 40.0 && bpm <= 260.0)) throw core::ValueError("BPM phải nằm trong khoảng 40–260.");
    if (energy < 1 || energy > 10) throw core::ValueError("Korva Energy phải nằm trong khoảng 1–10.");
    const auto [root, mode] = core::from_camelot(camelot);

    // The code as the wheel spells it: trimmed, upper case, no leading zeros.
    std::string code;
    const auto first = camelot.find_first_not_of(" \t\r\n\f\v");
    if (first != std::string::npos) code = camelot.substr(first, camelot.find_last_not_of(" \t\r\n\f\v") - first + 1);
    for (char& c : code)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    code.erase(0, code.find_first_not_of('0'));

    result.bpm = bpm;
    result.bpm_type = "Manual";
    result.bpm_min = bpm;
    result.bpm_max = bpm;
    result.bpm_transition_at.reset();
    result.grid_confidence.reset();
    result.time_signature.clear();
    result.bpm_note = "BPM đã được người dùng sửa thủ công; Grid Confidence không còn áp dụng.";
    result.camelot = code;
    result.musical_key = core::display_key(root, mode);
    result.energy = energy;
    result.status = "Đã sửa Tag";
    result.error.clear();
}

}  // namespace korvane::mainwindow
