#pragma once
// The tempo stages: onset envelopes, the global tempo estimate, local sections and a tempo change,
// the beat-grid evidence and meter, and the tempo grid analysis that joins them.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dsp/features.hpp"
#include "engine/records.hpp"

namespace korvane::engine {

// Meter texts of the beat grid.
inline constexpr const char* METER_FOUR = "4/4";
inline constexpr const char* METER_THREE = "3/4";
inline constexpr const char* METER_UNCERTAIN = "Chưa chắc chắn";

// Raised when an envelope has no usable tempo peak.
inline constexpr const char* NO_STABLE_TEMPO_MESSAGE = "Khong tim thay nhip on dinh de tinh BPM.";

// (tempo envelope at hop 256, energy envelope at hop 512), both from one mel spectrogram.
std::pair<OnsetEnvelope, OnsetEnvelope> _onset_envelopes(std::span<const float> y, int sr);

// What one pass over the STFT (n_fft 2048) at hop 256 yields.
struct OnsetPass {
    OnsetEnvelope tempo;                               // hop 256
    OnsetEnvelope energy;                              // hop 512
    std::optional<dsp::SpectralSummaries> spectrum;   // the summaries asked for, of the 2048/512 frames
};

// The two envelopes of _onset_envelopes and, when `summaries` is given, the spectral summaries of
// the STFT at hop 512 with those options: its frames are the even frames of the pass, so the
// energy stage needs no transform of its own. ValueError unless the options ask for the centred
// 2048/512 STFT with the default window.
OnsetPass _onset_pass(std::span<const float> y, int sr, const dsp::SpectralSummaryOptions* summaries = nullptr);

// Folds a tempo into 70..180 BPM by doubling or halving; 0, negative and non-finite values pass.
double _normalized_tempo(double raw_tempo);

// Tempo in BPM from the autocorrelation of an onset envelope at hop 256 (the envelope of `y` when
// none is given). Throws core::ValueError NO_STABLE_TEMPO_MESSAGE when no lag in 70..180 BPM holds
// a usable (finite, positive, interior) peak.
double estimate_tempo(std::span<const float> y, int sr,
                      std::optional<std::span<const float>> onset_envelope = std::nullopt);

// The one of value/2, value, value*2 within 55..220 BPM nearest to `reference` in octaves.
// Throws core::ValueError when none lies in that range.
double _tempo_harmonic_nearest(double value, double reference);

struct LocalTempoSections {
    std::vector<double> values;   // window tempi, BPM, in the octave of the master
    std::vector<double> centers;  // window centres, seconds
};

// Tempo of overlapping 30 s windows of the envelope; never empty (the master tempo and the middle
// of the envelope stand in when no window can be measured).
LocalTempoSections _local_tempo_sections(std::span<const float> onset, int sr, double master_bpm);

struct TempoTransition {
    double first;      // median tempo before the change
    double second;     // median tempo after it
    double timestamp;  // seconds
};

// The one lasting tempo change with the best score, if any.
std::optional<TempoTransition> _tempo_transition(const std::vector<double>& values, const std::vector<double>& centers);

struct BeatgridEvidence {
    double confidence;  // 0.15..0.99
    std::string meter;  // METER_FOUR, METER_THREE or METER_UNCERTAIN
};

// How well a beat grid at `bpm` fits the envelope, and the meter when the grid is reliable.
BeatgridEvidence _beatgrid_evidence(std::span<const float> onset, int sr, double bpm);

// The grid measurement on beat positions (frames) already tracked; positions outside the envelope
// are dropped first.
BeatgridEvidence _beatgrid_from_beats(std::span<const float> onset, int sr, double bpm, std::span<const int> beats);

// Joins a master estimate and its local windows into the record: blends the master with the local
// median when they agree, lays the beat grid at the blended master through `grid_at`, and writes
// the type and note.
TempoAnalysis _tempo_grid_record(double master, const LocalTempoSections& local,
                                 const std::function<BeatgridEvidence(double bpm)>& grid_at);

// Master tempo, range, type, transition, grid confidence, meter, local tempi and note of a track.
// An envelope without a usable tempo gives the "no tempo" record: bpm 0.0, range 0.0..0.0, grid
// confidence 0.15 and an uncertain meter.
TempoAnalysis analyze_tempo_grid(std::span<const float> onset, int sr);

}  // namespace korvane::engine
