/*
 * Runs one audio file through the whole analysis and gathers the outcome in a TrackResult. Data
 * flows one way: the decoded samples go through a single onset pass, its tempo envelope gives the
 * bpm, and the bpm then feeds both the key and the energy stage, so tempo has to come first. The
 * energy stage also reuses the second envelope and the spectrum of the onset pass. Numbers are
 * rounded as they enter the record, and the optional diagnostics copy many of them from there, so
 * the two agree. A failing check throws and no partial record is returned.
 */
#include "engine/analyzer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include "core/camelot.hpp"
#include "core/numbers.hpp"
#include "core/revision.hpp"
#include "engine/energy/energy.hpp"
#include "engine/key/decision.hpp"
#include "engine/tempo/tempo.hpp"

namespace korvane::engine {

namespace {

namespace fs = std::filesystem;

double monotonic_seconds() {
    using clock = std::chrono::steady_clock;
    // A steady clock is not moved by changes of the system time, so the difference of two readings
    // is a true elapsed time.
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// The absolute path with symbolic links resolved as far as the path exists.
fs::path resolve(const fs::path& path) {
    // Neither step throws: if the first fails the path stays as given, if the second fails it is
    // tidied as text alone, with links unresolved.
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec) return absolute.lexically_normal();
    return resolved;
}

core::Json features_json(const core::OrderedMap<double>& features) {
    core::Json out = core::Json::object();
    for (const auto& [name, value] : features) out[name] = value;
    return out;
}

}  // namespace

core::TrackResult analyze_file(const fs::path& path, const AnalyzeOptions& options) {
    const auto report = [&](int value) {
        if (!options.progress_callback) return;
        options.progress_callback(std::max(0, std::min(100, value)));
    };
    const double started_at = monotonic_seconds();

    const fs::path source = resolve(path);
    std::error_code ec;
    // With an error code the test gives false instead of throwing, so a missing file and a failed
    // lookup both end in this exception.
    if (!fs::is_regular_file(source, ec)) throw FileNotFoundError("Khong tim thay file: " + source.string());
    report(5);

    const LoadedAudio audio = _load_audio(source);
    const std::vector<float>& y = audio.y;
    const int sr = audio.sr;
    const double duration = _audio_duration(source, y, sr, options.duration_reader);
    report(20);

    // At an sr of 44100 this refuses 44099 samples and accepts 44100. The max keeps a negative
    // rate from turning into a huge unsigned count.
    if (y.size() < static_cast<size_t>(std::max(sr, 0)))
        throw core::ValueError("File qua ngan de phan tich (can it nhat 1 giay).");
    // The floor compared as a float, as the samples are: 1e-07 itself (as near as a float comes
    // to it) is silence.
    if (std::none_of(y.begin(), y.end(), [](float v) { return std::fabs(v) > 1e-07f; }))
        throw core::ValueError("File chi co im lang, khong the phan tich.");

    // One pass over the STFT at hop 256 gives both onset envelopes and the energy stage's spectral
    // summaries (the 2048/512 frames are its even frames).
    const dsp::SpectralSummaryOptions energy_spectrum = _energy_spectrum_options(sr);
    // This object owns what the two references below and the spectrum pointers refer to, so it has
    // to stay alive until the energy calls are done.
    const OnsetPass onsets = _onset_pass(y, sr, &energy_spectrum);
    const OnsetEnvelope& tempo_onset = onsets.tempo;
    const OnsetEnvelope& energy_onset = onsets.energy;
    const TempoAnalysis tempo_analysis = analyze_tempo_grid(tempo_onset.values, sr);
    double bpm = tempo_analysis.bpm;
    report(45);

    // The key and energy stages and the record see 0 in place of a NaN, infinite or negative
    // tempo.
    if (!std::isfinite(bpm) || bpm <= 0.0) bpm = 0.0;

    std::optional<core::Json> key_diagnostics;
    if (options.diagnostics) key_diagnostics = core::Json::object();
    KeyDecisionOptions key_options;
    key_options.bpm = bpm;
    key_options.onset_envelope = &tempo_onset;
    // Points into the local optional, whose content is moved out after the key stage has returned;
    // null when no diagnostics were asked for.
    key_options.diagnostics = key_diagnostics ? &*key_diagnostics : nullptr;
    const KeyAnalysis key_analysis = _detect_key_analysis(y, sr, key_options);
    report(75);

    auto [energy, features] = calculate_energy(y, sr, bpm, energy_onset, &*onsets.spectrum);
    core::Json energy_timeline = core::Json::array();
    if (options.diagnostics) energy_timeline = _dynamic_energy_timeline(y, sr, energy_onset, 30.0, &*onsets.spectrum);
    report(95);

    core::TrackResult result(source);
    result.original_path = source;
    result.status = core::TrackStatus::Analyzed;
    result.bpm = core::round_to(bpm, 2);
    result.bpm_type = tempo_analysis.bpm_type;
    result.bpm_min = core::round_to(tempo_analysis.minimum, 2);
    result.bpm_max = core::round_to(tempo_analysis.maximum, 2);
    if (tempo_analysis.transition_at) result.bpm_transition_at = core::round_to(*tempo_analysis.transition_at, 1);
    result.grid_confidence = core::round_to(tempo_analysis.grid_confidence, 3);
    result.time_signature = tempo_analysis.time_signature;
    result.bpm_note = tempo_analysis.note;
    result.musical_key = core::display_key(key_analysis.root, key_analysis.mode);
    result.camelot = key_analysis.camelot;
    result.energy = energy;
    result.duration = core::round_to(duration, 1);
    result.confidence = core::round_to(key_analysis.confidence, 3);
    result.key_ambiguous = key_analysis.ambiguous;
    result.analysis_revision = std::string(core::ANALYSIS_REVISION);
    // From here on the features live in the record, so the diagnostics below read result.features
    // and not the moved-from local.
    result.features = std::move(features);

    if (options.diagnostics) {
        core::Json& d = *options.diagnostics;
        // An object from the caller keeps its other entries; a value of another type is replaced.
        if (!d.is_object()) d = core::Json::object();
        d["track"] = source.string();
        d["predicted_key"] = result.musical_key;
        d["camelot"] = result.camelot;
        d["confidence"] = result.confidence;
        d["ambiguous"] = result.key_ambiguous;
        d["bpm"] = result.bpm;
        core::Json tempo = core::Json::object();
        tempo["type"] = result.bpm_type;
        tempo["minimum"] = result.bpm_min;
        tempo["maximum"] = result.bpm_max;
        tempo["transition_at"] = result.bpm_transition_at;
        tempo["grid_confidence"] = result.grid_confidence;
        tempo["time_signature"] = result.time_signature;
        tempo["note"] = result.bpm_note;
        core::Json rolling = core::Json::array();
        for (const double local : tempo_analysis.local_bpms) rolling.push_back(core::round_to(local, 3));
        tempo["rolling_30s"] = std::move(rolling);
        d["tempo"] = std::move(tempo);
        core::Json key = std::move(*key_diagnostics);
        // Whatever the key stage left behind, the entry ends up an object.
        if (!key.is_object() || key.size() == 0) key = core::Json::object();
        d["key"] = std::move(key);
        d["energy_components"] = features_json(result.features);
        d["energy_timeline"] = std::move(energy_timeline);
        d["final_energy"] = result.energy;
        d["processing_seconds"] = core::round_to(monotonic_seconds() - started_at, 3);
        d["analysis_revision"] = std::string(core::ANALYSIS_REVISION);
    }
    report(100);
    return result;
}

}  // namespace korvane::engine
