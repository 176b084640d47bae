#pragma once
// Tempo estimation from the autocorrelation tempogram, and the dynamic-programming beat tracker.
#include <optional>
#include <span>
#include <vector>

namespace korvane::dsp {

struct TempoOptions {
    double start_bpm = 120.0;   // centre of the log-normal tempo prior
    double std_bpm = 1.0;       // its width in octaves
    double ac_size = 8.0;       // autocorrelation window in seconds
    double max_tempo = 320.0;   // lags faster than this are excluded
};

// Time mean of the autocorrelation tempogram of an onset envelope: for every frame t, the centred
// window of win_length envelope values (the envelope extended at both ends by win_length/2 values
// ramping linearly from 0 to its first/last value), times a periodic Hann window, autocorrelated
// over lags 0..win_length−1 and divided by its lag-0 value (a silent window gives zeros); the
// mean over all frames. win_length values; ValueError when win_length is 0.
std::vector<double> mean_tempogram(std::span<const float> onset_envelope, size_t win_length);

// Global tempo in BPM of an onset envelope (frames of hop_length samples at sr): the time mean of
// the autocorrelation tempogram (centred windows of ac_size seconds, periodic Hann window, each
// column scaled to its maximum), weighted by log1p(1e6·t) + log-normal prior, best lag's tempo.
// An envelope without any onset (all zero) gives 0.
double tempo(std::span<const float> onset_envelope, int sr, int hop_length, const TempoOptions& options = {});

struct BeatOptions {
    std::optional<double> bpm;  // fixed tempo: beats placed at it, no estimation (must be > 0)
    double start_bpm = 120.0;   // centre of the prior of the own tempo estimate
    double tightness = 100.0;   // how strictly beats follow the tempo
    bool trim = true;           // drop weak leading and trailing beats
};

struct BeatResult {
    double tempo = 0.0;       // the fixed or estimated tempo in BPM (0 when there are no onsets)
    std::vector<int> beats;   // beat positions as frame indices of the envelope, increasing
};

// Dynamic-programming beat tracker on an onset envelope (hop_length samples per frame at sr).
// The envelope is divided by its standard deviation, the local score is the envelope convolved
// with a Gaussian of the beat period, each frame links back to the best earlier beat between 2
// and 1/2 periods before it, and the path is read back from the last strong local maximum of the
// cumulative score. An envelope with no onsets gives {0, {}}. ValueError when a fixed bpm is not
// positive.
BeatResult beat_track(std::span<const float> onset_envelope, int sr, int hop_length,
                      const BeatOptions& options = {});

}  // namespace korvane::dsp
