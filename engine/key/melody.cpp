// The melody ranker lives apart from the other rankers because it needs the pitch tracker.
#include <cmath>

#include "core/error.hpp"
#include "core/numbers.hpp"
#include "engine/key/rank.hpp"
#include "engine/records.hpp"

namespace korvane::engine {

// Each frame casts at most one vote, for the pitch class of its strongest pitched bin. Magnitude
// picks the bin but does not weigh the vote, so loud and quiet frames count alike.
std::vector<double> _melody_histogram(const dsp::PitchTrack& track) {
    std::vector<double> histogram(12, 0.0);
    const dsp::Matrix& pitches = track.pitches;
    const dsp::Matrix& magnitudes = track.magnitudes;
    for (size_t t = 0; t < pitches.cols(); ++t) {
        bool found = false;
        size_t strongest = 0;
        for (size_t bin = 0; bin < pitches.rows(); ++bin) {
            if (!(pitches(bin, t) > 0.0f)) continue;
            // The found flag is needed because bin 0, the starting value, may itself have no
            // pitch. Equal magnitudes keep the lower bin.
            if (!found || magnitudes(bin, t) > magnitudes(strongest, t)) strongest = bin;
            found = true;
        }
        if (!found) continue;
        const long long note = core::round_to_int(dsp::hz_to_midi(pitches(strongest, t)));
        // The remainder of a negative number is negative in C++, so 12 is added before the second
        // one: note -1 gives slot 11, and note 69 (440 Hz) gives slot 9.
        histogram[static_cast<size_t>(((note % 12) + 12) % 12)] += 1.0;
    }
    return histogram;
}

std::vector<RankedKey> _melody_key_candidates(const std::vector<float>& harmonic, int sr) {
    dsp::PiptrackOptions options;
    options.n_fft = 4096;
    options.hop_length = KEY_HOP_LENGTH;
    options.fmin = dsp::note_to_hz("C2");
    options.fmax = dsp::note_to_hz("C7");
    options.threshold = 0.15;
    const std::vector<double> histogram = _melody_histogram(dsp::piptrack(harmonic, sr, options));
    bool any = false;
    for (double count : histogram) any = any || count != 0.0;
    // Without a single pitched frame there is nothing to rank, so the call throws and returns no
    // arbitrary key.
    if (!any) throw core::ValueError("Khong tim thay melody du ro de xac dinh tong.");
    return _rank_key_candidates(histogram);
}

}  // namespace korvane::engine
