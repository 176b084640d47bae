/*
 * Turns a list of track results into one CSV or JSON text and hands it to the atomic file writer
 * in a single call. Both exports start from export_rows, which builds one JSON object per track
 * and throws if the list or its text is unfit, so the destination is untouched until every row has
 * passed. The CSV picks cells out of those objects by column name, while the JSON writes the
 * objects whole.
 */
#include "store/exporter.hpp"

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/numbers.hpp"
#include "platform/atomic_file.hpp"

namespace korvane::store {

using core::Json;

// Each name is both the header text and the key looked up in a row, so a name matching no key
// leaves its column blank without an error. The size 35 is repeated in both loops of export_csv
// and must change with the list.
const char* const EXPORT_CSV_COLUMNS[35] = {
    "path", "original_path", "status", "bpm", "bpm_type", "bpm_min", "bpm_max", "bpm_transition_at",
    "grid_confidence", "time_signature", "bpm_note", "musical_key", "camelot", "energy", "duration", "confidence",
    "key_ambiguous", "analysis_revision", "error", "codec", "bitrate_kbps", "sample_rate", "bit_depth", "channels",
    "quality", "quality_state", "quality_error", "spectral_cutoff_hz", "nyquist_hz", "high_band_energy_db",
    "cutoff_confidence", "analyzed_frames", "valid_frames", "quality_analysis_version", "quality_reason"};

namespace {

std::vector<Json> export_rows(const std::vector<core::TrackResult>& results) {
    std::vector<Json> rows;
    rows.reserve(results.size());
    for (const auto& r : results) rows.push_back(r.as_export_dict());
    if (rows.empty()) throw core::ValueError("Khong co ket qua de xuat.");
    // A file name in a legacy encoding would reach the CSV as raw bytes and the JSON as U+FFFD:
    // neither names the file any more, so the export is refused before anything is written.
    for (size_t i = 0; i < rows.size(); ++i) {
        for (const auto& [key, value] : rows[i].as_object()) {
            // The message counts tracks from 1, so bad text at index 0 is reported as track 1.
            if (value.is_string() && !core::is_valid_utf8(value.as_string()))
                throw core::ValueError("Không xuất được: track thứ " + core::format_int(static_cast<long long>(i + 1)) +
                                       " có " + (key == "path" || key == "original_path" ? "đường dẫn" : "nội dung") +
                                       " không phải UTF-8 hợp lệ.");
        }
    }
    return rows;
}

// A missing key and a null both give an empty cell; arrays and objects become JSON text within one
// cell.
std::string cell_text(const Json* v) {
    if (!v) return "";
    switch (v->type()) {
        case Json::Type::Null: return "";
        case Json::Type::Bool: return v->as_bool() ? "True" : "False";
        case Json::Type::Int: return core::format_int(v->as_int());
        case Json::Type::Double: return core::format_repr(v->as_double());
        case Json::Type::String: return v->as_string();
        default: return core::to_json(*v, {.ensure_ascii = false});
    }
}

// Quotes are added only around text holding a comma, a quote or a line break, and inner quotes are
// doubled: A "B", C becomes "A ""B"", C".
void append_cell(std::string& out, const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

std::filesystem::path export_csv(const std::vector<core::TrackResult>& results, const std::filesystem::path& destination) {
    const auto rows = export_rows(results);
    // The UTF-8 byte-order mark lets spreadsheet programs recognise the encoding; the JSON export
    // has none.
    std::string out = "\xEF\xBB\xBF";
    for (size_t i = 0; i < 35; ++i) {
        if (i) out += ',';
        append_cell(out, EXPORT_CSV_COLUMNS[i]);
    }
    out += "\r\n";
    for (const auto& row : rows) {
        for (size_t i = 0; i < 35; ++i) {
            if (i) out += ',';
            append_cell(out, cell_text(row.find(EXPORT_CSV_COLUMNS[i])));
        }
        out += "\r\n";
    }
    platform::write_file_atomic(destination, out);
    return destination;
}

std::filesystem::path export_json(const std::vector<core::TrackResult>& results, const std::filesystem::path& destination) {
    const auto rows = export_rows(results);
    Json array = Json::array();
    for (const auto& row : rows) array.push_back(row);
    core::JsonWriteOptions options;
    options.indent = 2;
    options.ensure_ascii = false;
    platform::write_file_atomic(destination, core::to_json(array, options));
    return destination;
}

}  // namespace korvane::store
