#include "dsp/pitch.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <optional>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/error.hpp"
#include "core/numbers.hpp"
#include "dsp/fft.hpp"
#include "dsp/window.hpp"

namespace korvane::dsp {

namespace {

// Strips one accidental from the front of `text` and returns its semitone offset, or
// std::nullopt when `text` does not start with one. Accidentals may be ASCII or UTF-8 symbols.
std::optional<int> take_accidental(std::string_view& text) {
    struct Accidental {
        std::string_view text;
        int offset;
    };
    static constexpr Accidental accidentals[] = {
        {"#", 1},  {"b", -1}, {"!", -1}, {"\u266F", 1}, {"\U0001D12A", 2}, {"\u266D", -1}, {"\U0001D12B", -2},
        {"\u266E", 0},
    };
    for (const auto& a : accidentals) {
        if (text.starts_with(a.text)) {
            text.remove_prefix(a.text.size());
            return a.offset;
        }
    }
    return std::nullopt;
}

// A signed or unsigned run of ASCII digits at the front of `text`; `sign_required` for cents.
std::optional<long long> take_integer(std::string_view& text, bool sign_required) {
    size_t n = 0;
    if (n < text.size() && (text[n] == '+' || text[n] == '-')) ++n;
    else if (sign_required) return std::nullopt;
    const size_t digits_start = n;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    if (n == digits_start) return std::nullopt;
    std::string_view number = text.substr(0, n);
    if (number.front() == '+') number.remove_prefix(1);
    const auto value = core::parse_int(number);
    if (!value) return std::nullopt;
    text.remove_prefix(n);
    return value;
}

// Column-wise peak picking shared by both piptrack forms. `column` holds one frame's spectrum
// (n_bins values); found peaks are handed to `emit(bin, pitch_hz, magnitude)` in ascending bin
// order.
class PeakPicker {
public:
    PeakPicker(int n_bins, int sr, int n_fft, double fmin, double fmax, double threshold)
        : n_bins_(n_bins), sr_(sr), n_fft_(n_fft), threshold_(static_cast<float>(threshold)) {
        fmin = std::max(fmin, 0.0);
        fmax = std::min(fmax, static_cast<double>(sr) / 2.0);
        // Bin centre frequencies k·sr/n_fft; the searched bins are fmin <= f < fmax.
        const double step = static_cast<double>(sr) / static_cast<double>(n_fft);
        lo_ = n_bins;
        hi_ = 0;
        for (int k = 0; k < n_bins; ++k) {
            const double f = static_cast<double>(k) * step;
            if (fmin <= f && f < fmax) {
                lo_ = std::min(lo_, k);
                hi_ = k + 1;
            }
        }
    }

    // Bins [needed_from(), needed_to()) are all that run_with_top reads.
    int needed_from() const { return lo_ < hi_ ? std::max(lo_, 1) - 1 : 0; }
    int needed_to() const { return lo_ < hi_ ? std::min(hi_ + 1, n_bins_) : 0; }

    template <class Emit>
    void run(const float* column, Emit&& emit) const {
        if (lo_ >= hi_) return;
        float top = 0.0f;
        int k0 = 0;
#if defined(__SSE2__)
        __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
        for (; k0 + 8 <= n_bins_; k0 += 8) {
            a = _mm_max_ps(a, _mm_loadu_ps(column + k0));
            b = _mm_max_ps(b, _mm_loadu_ps(column + k0 + 4));
        }
        float lanes[4];
        _mm_storeu_ps(lanes, _mm_max_ps(a, b));
        for (float v : lanes) top = std::max(top, v);
#endif
        for (int k = k0; k < n_bins_; ++k) top = std::max(top, column[k]);
        run_with_top(column, top, emit);
    }

    // The same with the frame's largest value given; only the needed bins of `column` are read.
    template <class Emit>
    void run_with_top(const float* column, float top, Emit&& emit) const {
        if (lo_ >= hi_) return;
        const float ref = threshold_ * top;
        // Values at or below the reference are zeroed before the local-maximum test.
        auto clipped = [&](int k) { return column[k] > ref ? column[k] : 0.0f; };
        int k = std::max(lo_, 1);
#if defined(__SSE2__)
        // Four bins at a time while bin k + 4 exists; only the peaks found take the scalar path.
        const __m128 reference = _mm_set1_ps(ref);
        auto clip4 = [&](const float* p) {
            const __m128 v = _mm_loadu_ps(p);
            return _mm_and_ps(_mm_cmpgt_ps(v, reference), v);
        };
        for (; k + 4 < hi_ && k + 4 < n_bins_; k += 4) {
            const __m128 x = clip4(column + k);
            const __m128 peak = _mm_and_ps(_mm_cmpgt_ps(x, clip4(column + k - 1)), _mm_cmpge_ps(x, clip4(column + k + 1)));
            int bits = _mm_movemask_ps(peak);
            while (bits != 0) {
                const int lane = __builtin_ctz(static_cast<unsigned>(bits));
                bits &= bits - 1;
                emit_peak(column, k + lane, emit);
            }
        }
#endif
        for (; k < hi_; ++k) {
            const float x = clipped(k);
            const float before = clipped(k - 1);
            const float after = k + 1 < n_bins_ ? clipped(k + 1) : x;  // the top bin meets itself
            if (!(x > before && x >= after)) continue;
            emit_peak(column, k, emit);
        }
    }

private:
    // Parabolic interpolation of the peak at bin k over the unclipped neighbours (none at the top
    // bin), in the precision the conventional implementation uses.
    template <class Emit>
    void emit_peak(const float* column, int k, Emit&& emit) const {
        float shift = 0.0f;
        float slope = column[k] - column[k - 1];
        if (k + 1 < n_bins_) {
            const double a = static_cast<double>(column[k + 1] + column[k - 1]) - 2.0 * column[k];
            const double b = static_cast<double>(column[k + 1] - column[k - 1]) / 2.0;
            if (std::abs(b) < std::abs(a)) shift = static_cast<float>(-b / a);
            slope = (column[k + 1] - column[k - 1]) / 2.0f;
        }
        const float pitch = static_cast<float>((static_cast<double>(k) + shift) * sr_ / n_fft_);
        const float magnitude = column[k] + (0.5f * slope) * shift;
        emit(k, pitch, magnitude);
    }

    int n_bins_;
    int sr_;
    int n_fft_;
    float threshold_;
    int lo_ = 0;
    int hi_ = 0;
};

// Magnitude spectra of centred, zero-padded, periodic-Hann frames, one frame at a time.
class MagnitudeFrames {
public:
    MagnitudeFrames(std::span<const float> y, int n_fft, int hop)
        : y_(y), n_fft_(n_fft), hop_(hop), fft_(n_fft), window_(hann(n_fft)),
          spectrum_(static_cast<size_t>(n_fft / 2 + 1)),
          magnitude_(static_cast<size_t>(n_fft / 2 + 1)) {}

    size_t count() const { return 1 + y_.size() / static_cast<size_t>(hop_); }
    int bins() const { return n_fft_ / 2 + 1; }

    const float* compute(size_t t) { return compute(t, 0, static_cast<int>(spectrum_.size()), nullptr); }

    // Magnitudes of bins [from, to) only (the others are left as they are); `top`, when given,
    // receives the largest magnitude over all bins (the square root of the largest power, which
    // is the same number).
    const float* compute(size_t t, int from, int to, float* top) {
        const long long start = static_cast<long long>(t) * hop_ - n_fft_ / 2;
        const long long size = static_cast<long long>(y_.size());
        const float* w = window_.data();
        float* frame = fft_.input_buffer();
        if (start >= 0 && start + n_fft_ <= size) {
            const float* x = y_.data() + start;
            for (int i = 0; i < n_fft_; ++i) frame[i] = x[i] * w[i];
        } else {
            for (int i = 0; i < n_fft_; ++i) {
                const long long p = start + i;
                frame[i] = (p >= 0 && p < size) ? y_[static_cast<size_t>(p)] * w[i] : 0.0f;
            }
        }
        fft_.forward_buffer(spectrum_.data());
        return measure(spectrum_.data(), from, to, top, magnitude_.data());
    }

    // Frames t and t + 1 at once through one complex transform (compute for each; the second
    // one's magnitudes go to another buffer). A frame of zeros keeps exactly zero magnitudes.
    // Needs n_fft >= 8.
    std::pair<const float*, const float*> compute_pair(size_t t, int from, int to, float* top_a, float* top_b) {
        if (!pair_) {
            pair_.emplace(n_fft_);
            second_.resize(spectrum_.size());
            second_magnitude_.resize(magnitude_.size());
        }
        float* in = pair_->interleaved_input();
        bool live_a = false, live_b = false;
        const long long start = static_cast<long long>(t) * hop_ - n_fft_ / 2;
        if (start >= 0 && start + hop_ + n_fft_ <= static_cast<long long>(y_.size())) {
            const float* xa = y_.data() + start;
            window_pair(xa, xa + hop_, window_.data(), static_cast<size_t>(n_fft_), in, live_a, live_b);
        } else {
            live_a = window(t, in, 2);
            live_b = window(t + 1, in + 1, 2);
        }
        pair_->forward(spectrum_.data(), second_.data());
        if (!live_a) std::fill(spectrum_.begin(), spectrum_.end(), std::complex<float>{});
        if (!live_b) std::fill(second_.begin(), second_.end(), std::complex<float>{});
        return {measure(spectrum_.data(), from, to, top_a, magnitude_.data()),
                measure(second_.data(), from, to, top_b, second_magnitude_.data())};
    }

private:
    // Windowed samples of frame t (zero outside the signal) to out[0], out[stride], ...; whether
    // any of them is not zero.
    bool window(size_t t, float* out, int stride) const {
        const long long start = static_cast<long long>(t) * hop_ - n_fft_ / 2;
        const long long size = static_cast<long long>(y_.size());
        const float* w = window_.data();
        const size_t step = static_cast<size_t>(stride);
        int i = 0;
        bool live = false;
        if (start >= 0 && start + n_fft_ <= size) {
            const float* x = y_.data() + start;
            for (; i < n_fft_; ++i) {
                const float v = x[i] * w[i];
                out[static_cast<size_t>(i) * step] = v;
                live = live || v != 0.0f;
            }
        } else {
            for (; i < n_fft_; ++i) {
                const long long p = start + i;
                const float v = (p >= 0 && p < size) ? y_[static_cast<size_t>(p)] * w[i] : 0.0f;
                out[static_cast<size_t>(i) * step] = v;
                live = live || v != 0.0f;
            }
        }
        return live;
    }

    const float* measure(const std::complex<float>* spectrum, int from, int to, float* top, float* m) const {
        const float* z = reinterpret_cast<const float*>(spectrum);
        const size_t bins = static_cast<size_t>(n_fft_ / 2 + 1);
        if (top != nullptr) {
            float largest = 0.0f;
            size_t k = 0;
#if defined(__SSE2__)
            __m128 acc = _mm_setzero_ps();
            for (; k + 4 <= bins; k += 4) {
                const __m128 a = _mm_loadu_ps(z + 2 * k);
                const __m128 b = _mm_loadu_ps(z + 2 * k + 4);
                const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
                const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
                acc = _mm_max_ps(acc, _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im)));
            }
            float lanes[4];
            _mm_storeu_ps(lanes, acc);
            for (float v : lanes) largest = std::max(largest, v);
#endif
            for (; k < bins; ++k) largest = std::max(largest, z[2 * k] * z[2 * k] + z[2 * k + 1] * z[2 * k + 1]);
            *top = std::sqrt(largest);
        }
        size_t k = static_cast<size_t>(from);
        const size_t end = static_cast<size_t>(to);
#if defined(__SSE2__)
        for (; k + 4 <= end; k += 4) {
            const __m128 a = _mm_loadu_ps(z + 2 * k);
            const __m128 b = _mm_loadu_ps(z + 2 * k + 4);
            const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
            _mm_storeu_ps(m + k, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im))));
        }
#endif
        for (; k < end; ++k) m[k] = std::sqrt(z[2 * k] * z[2 * k] + z[2 * k + 1] * z[2 * k + 1]);
        return m;
    }

    std::span<const float> y_;
    int n_fft_;
    int hop_;
    RealFft fft_;
    std::vector<float> window_;
    std::vector<std::complex<float>> spectrum_;
    std::vector<float> magnitude_;
    std::optional<RealFftPair> pair_;
    std::vector<std::complex<float>> second_;
    std::vector<float> second_magnitude_;
};

void check_piptrack(int sr, int n_fft, int hop) {
    if (sr <= 0) throw core::ValueError("sample rate must be positive");
    if (n_fft < 4 || n_fft % 2 != 0) throw core::ValueError("n_fft must be even and at least 4");
    if (hop <= 0) throw core::ValueError("hop_length must be positive");
}

int spectrogram_n_fft(const Matrix& spectrogram) {
    if (spectrogram.rows() < 3) throw core::ValueError("a spectrogram needs at least 3 frequency bins");
    return 2 * (static_cast<int>(spectrogram.rows()) - 1);
}

// Largest value of every column of rows [first, end) of `m` (0 where there are none), read row
// by row.
std::vector<float> column_maxima(const Matrix& m, size_t first, size_t end) {
    std::vector<float> top(m.cols(), 0.0f);
    for (size_t r = first; r < end; ++r) {
        const float* row = m.row(r);
        size_t t = 0;
#if defined(__SSE2__)
        for (; t + 4 <= m.cols(); t += 4) _mm_storeu_ps(&top[t], _mm_max_ps(_mm_loadu_ps(&top[t]), _mm_loadu_ps(row + t)));
#endif
        for (; t < m.cols(); ++t) top[t] = std::max(top[t], row[t]);
    }
    return top;
}

// Calls visit(t, column) for every column of `m` in order, where column[k] holds the matrix
// value of row k for from <= k < to (nothing else), or 0 for a row outside [first, end). The
// matrix is read row by row in blocks of columns (the columns of a row-major matrix are far
// apart in memory).
template <class Visit>
void for_each_column(const Matrix& m, int from, int to, size_t first, size_t end, Visit&& visit) {
    constexpr size_t BLOCK = 16;
    const size_t width = static_cast<size_t>(to);
    std::vector<float> block(BLOCK * width, 0.0f);
    const size_t read_from = std::max(static_cast<size_t>(from), first);
    const size_t read_to = std::min(width, end);
    for (size_t t0 = 0; t0 < m.cols(); t0 += BLOCK) {
        const size_t count = std::min(BLOCK, m.cols() - t0);
        for (size_t r = read_from; r < read_to; ++r) {
            const float* row = m.row(r) + t0;
            for (size_t j = 0; j < count; ++j) block[j * width + r] = row[j];
        }
        for (size_t j = 0; j < count; ++j) visit(t0 + j, block.data() + j * width);
    }
}

struct Peak {
    float pitch;
    float magnitude;
};

// The tuning of peak lists: median magnitude as the floor, then the histogram.
double tuning_of_peaks(const std::vector<Peak>& peaks, const TuningOptions& options) {
    // The median in float32, the two middle values averaged for an even count.
    float floor = 0.0f;
    if (!peaks.empty()) {
        std::vector<float> magnitudes;
        magnitudes.reserve(peaks.size());
        for (const Peak& p : peaks) magnitudes.push_back(p.magnitude);
        const size_t mid = magnitudes.size() / 2;
        std::nth_element(magnitudes.begin(), magnitudes.begin() + static_cast<std::ptrdiff_t>(mid), magnitudes.end());
        floor = magnitudes[mid];
        if (magnitudes.size() % 2 == 0) {
            const float below = *std::max_element(magnitudes.begin(), magnitudes.begin() + static_cast<std::ptrdiff_t>(mid));
            floor = (below + floor) / 2.0f;
        }
    }
    std::vector<double> frequencies;
    frequencies.reserve(peaks.size());
    for (const Peak& p : peaks) {
        if (p.magnitude >= floor) frequencies.push_back(p.pitch);
    }
    return pitch_tuning(frequencies, options.resolution, options.bins_per_octave);
}

}  // namespace

double hz_to_midi(double hz) { return 12.0 * (std::log2(hz) - std::log2(440.0)) + 69.0; }

double midi_to_hz(double midi) { return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0); }

double note_to_midi(std::string_view note) {
    const std::string_view original = note;
    auto fail = [&]() -> double { throw core::ValueError("Improper note format: " + std::string(original)); };
    if (note.empty()) return fail();
    static constexpr int pitch_map[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    const char letter = note.front();
    int pitch = 0;
    if (letter >= 'A' && letter <= 'G') pitch = pitch_map[letter - 'A'];
    else if (letter >= 'a' && letter <= 'g') pitch = pitch_map[letter - 'a'];
    else return fail();
    note.remove_prefix(1);
    int offset = 0;
    while (auto a = take_accidental(note)) offset += *a;
    long long octave = 0;
    double cents = 0.0;
    if (!note.empty()) {
        if (auto o = take_integer(note, false)) octave = *o;
        if (!note.empty()) {
            auto c = take_integer(note, true);
            if (!c) return fail();
            cents = static_cast<double>(*c) * 1e-2;
        }
        if (!note.empty()) return fail();
    }
    const double value = static_cast<double>(12 * (octave + 1) + pitch + offset) + cents;
    // Whole MIDI numbers, as the conventional conversion rounds them (ties to even).
    return std::nearbyint(value);
}

double note_to_hz(std::string_view note) { return midi_to_hz(note_to_midi(note)); }

PitchTrack piptrack(std::span<const float> y, int sr, const PiptrackOptions& options) {
    const int n_fft = options.n_fft;
    const int hop = options.hop_length > 0 ? options.hop_length : n_fft / 4;
    check_piptrack(sr, n_fft, hop);
    MagnitudeFrames frames(y, n_fft, hop);
    const int n_bins = frames.bins();
    const size_t n_frames = frames.count();
    PitchTrack out{Matrix(static_cast<size_t>(n_bins), n_frames), Matrix(static_cast<size_t>(n_bins), n_frames)};
    const PeakPicker picker(n_bins, sr, n_fft, options.fmin, options.fmax, options.threshold);
    for (size_t t = 0; t < n_frames; ++t) {
        picker.run(frames.compute(t), [&](int k, float pitch, float magnitude) {
            out.pitches(static_cast<size_t>(k), t) = pitch;
            out.magnitudes(static_cast<size_t>(k), t) = magnitude;
        });
    }
    return out;
}

PitchTrack piptrack(const Matrix& spectrogram, int sr, const PiptrackOptions& options) {
    const int n_fft = spectrogram_n_fft(spectrogram);
    check_piptrack(sr, n_fft, 1);
    const size_t n_bins = spectrogram.rows();
    const size_t n_frames = spectrogram.cols();
    PitchTrack out{Matrix(n_bins, n_frames), Matrix(n_bins, n_frames)};
    const PeakPicker picker(static_cast<int>(n_bins), sr, n_fft, options.fmin, options.fmax, options.threshold);
    const std::vector<float> top = column_maxima(spectrogram, 0, n_bins);
    for_each_column(spectrogram, picker.needed_from(), picker.needed_to(), 0, n_bins, [&](size_t t, const float* column) {
        picker.run_with_top(column, top[t], [&](int k, float pitch, float magnitude) {
            out.pitches(static_cast<size_t>(k), t) = pitch;
            out.magnitudes(static_cast<size_t>(k), t) = magnitude;
        });
    });
    return out;
}

double pitch_tuning(std::span<const double> frequencies, double resolution, int bins_per_octave) {
    if (!(resolution > 0.0) || resolution > 1.0) throw core::ValueError("resolution must be in (0, 1]");
    if (bins_per_octave <= 0) throw core::ValueError("bins_per_octave must be positive");
    // Deviation of each frequency from the nearest bin relative to A440, in [-0.5, 0.5). The
    // arithmetic is float32, as the frequencies themselves are.
    std::vector<double> residuals;
    residuals.reserve(frequencies.size());
    const float bpo = static_cast<float>(bins_per_octave);
    for (double f : frequencies) {
        if (!(f > 0.0)) continue;
        const float octaves = std::log2(static_cast<float>(f) / 27.5f);
        const float bins = bpo * octaves;
        float residual = bins - std::floor(bins);
        if (residual >= 1.0f) residual = 0.0f;
        if (residual >= 0.5f) residual -= 1.0f;
        residuals.push_back(residual);
    }
    if (residuals.empty()) return 0.0;
    // Histogram cells [e_i, e_i+1) over edges evenly spaced from -0.5 to 0.5 (the last cell is
    // closed); the left edge of the fullest cell, the first one on ties.
    const int n_cells = static_cast<int>(std::ceil(1.0 / resolution));
    std::vector<double> edges(static_cast<size_t>(n_cells) + 1);
    const double step = 1.0 / static_cast<double>(n_cells);
    for (int i = 0; i <= n_cells; ++i) edges[static_cast<size_t>(i)] = static_cast<double>(i) * step + -0.5;
    edges.back() = 0.5;
    std::vector<long long> counts(static_cast<size_t>(n_cells), 0);
    const long long last_cell = n_cells - 1;
    for (double r : residuals) {
        if (r < edges.front() || r > edges.back()) continue;
        // The arithmetic guess, then settled against the edges themselves.
        long long cell = std::clamp(static_cast<long long>((r + 0.5) * n_cells), 0LL, last_cell);
        while (cell > 0 && r < edges[static_cast<size_t>(cell)]) --cell;
        while (cell < last_cell && r >= edges[static_cast<size_t>(cell) + 1]) ++cell;
        ++counts[static_cast<size_t>(cell)];
    }
    size_t best = 0;
    for (size_t i = 1; i < counts.size(); ++i) {
        if (counts[i] > counts[best]) best = i;
    }
    return edges[best];
}

double estimate_tuning(std::span<const float> y, int sr, const TuningOptions& options) {
    const PiptrackOptions track{.n_fft = options.n_fft};
    const int hop = track.n_fft / 4;
    check_piptrack(sr, track.n_fft, hop);
    MagnitudeFrames frames(y, track.n_fft, hop);
    const PeakPicker picker(frames.bins(), sr, track.n_fft, track.fmin, track.fmax, track.threshold);
    std::vector<Peak> peaks;
    const auto keep = [&](int, float pitch, float magnitude) {
        if (pitch > 0.0f) peaks.push_back({pitch, magnitude});
    };
    size_t t = 0;
    // Two frames at a time where the transform allows it; the peaks keep their frame order.
    for (; track.n_fft >= 8 && t + 1 < frames.count(); t += 2) {
        float top_a = 0.0f, top_b = 0.0f;
        const auto [a, b] = frames.compute_pair(t, picker.needed_from(), picker.needed_to(), &top_a, &top_b);
        picker.run_with_top(a, top_a, keep);
        picker.run_with_top(b, top_b, keep);
    }
    for (; t < frames.count(); ++t) {
        float top = 0.0f;
        const float* column = frames.compute(t, picker.needed_from(), picker.needed_to(), &top);
        picker.run_with_top(column, top, keep);
    }
    return tuning_of_peaks(peaks, options);
}

double estimate_tuning(const Matrix& spectrogram, int sr, const TuningOptions& options) {
    return estimate_tuning(spectrogram, sr, options, RowRange{});
}

double estimate_tuning(const Matrix& spectrogram, int sr, const TuningOptions& options, RowRange rows) {
    const int n_fft = spectrogram_n_fft(spectrogram);
    check_piptrack(sr, n_fft, 1);
    const PiptrackOptions track{};
    const PeakPicker picker(static_cast<int>(spectrogram.rows()), sr, n_fft, track.fmin, track.fmax, track.threshold);
    std::vector<Peak> peaks;
    // Rows taken as zero change no column maximum (the values are not negative) and hold no peak.
    const size_t end = std::min(rows.end, spectrogram.rows());
    const size_t first = std::min(rows.first, end);
    const std::vector<float> top = column_maxima(spectrogram, first, end);
    for_each_column(spectrogram, picker.needed_from(), picker.needed_to(), first, end, [&](size_t t, const float* column) {
        picker.run_with_top(column, top[t], [&](int, float pitch, float magnitude) {
            if (pitch > 0.0f) peaks.push_back({pitch, magnitude});
        });
    });
    return tuning_of_peaks(peaks, options);
}

}  // namespace korvane::dsp
