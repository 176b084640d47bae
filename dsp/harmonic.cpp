#include "dsp/harmonic.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>

#include "core/error.hpp"
#include "dsp/fft.hpp"
#include "dsp/window.hpp"

namespace korvane::dsp {

namespace {

// Eight float lanes; on plain x86-64 the compiler splits them into SSE pairs.
typedef float Lanes __attribute__((vector_size(32)));
typedef int LaneMask __attribute__((vector_size(32)));
constexpr int LANES = 8;

// Reflected index with the edge sample repeated (d c b a | a b c d | d c b a), any distance.
inline long long reflect(long long i, long long n) {
    const long long period = 2 * n;
    long long m = i % period;
    if (m < 0) m += period;
    return m >= n ? period - 1 - m : m;
}

// A sorted window of `size` values in each of LANES independent lanes, kept sorted without
// branches: every update costs a fixed number of vector min/max/select steps per position.
class SortedWindow {
public:
    explicit SortedWindow(int size) : size_(size), values_(static_cast<size_t>(size)) {}

    void clear() { filled_ = 0; }

    // Inserts one value per lane while the window is being filled.
    void insert(const float* lanes) {
        Lanes n;
        __builtin_memcpy(&n, lanes, sizeof n);
        Lanes prev = Lanes{} - std::numeric_limits<float>::infinity();
        for (int j = 0; j < filled_; ++j) {
            const Lanes s = values_[static_cast<size_t>(j)];
            const Lanes up = prev > n ? prev : n;
            values_[static_cast<size_t>(j)] = s < up ? s : up;
            prev = s;
        }
        values_[static_cast<size_t>(filled_)] = prev > n ? prev : n;
        ++filled_;
    }

    // Removes one copy of `out` (present in each lane) and inserts `in`, per lane.
    void replace(const float* out_lanes, const float* in_lanes) {
        Lanes o, n;
        __builtin_memcpy(&o, out_lanes, sizeof o);
        __builtin_memcpy(&n, in_lanes, sizeof n);
        Lanes prev = Lanes{} - std::numeric_limits<float>::infinity();
        Lanes s = values_[0];
        const int last = size_ - 1;
        for (int j = 0; j < last; ++j) {
            const Lanes next = values_[static_cast<size_t>(j) + 1];
            // Element j of the window with `out` taken away: s[j] below the first copy, else s[j+1].
            const LaneMask keep = s < o;
            const Lanes a = keep ? s : next;
            const Lanes up = prev > n ? prev : n;
            values_[static_cast<size_t>(j)] = a < up ? a : up;
            prev = a;
            s = next;
        }
        values_[static_cast<size_t>(last)] = prev > n ? prev : n;
    }

    void rank(int r, float* lanes) const { __builtin_memcpy(lanes, &values_[static_cast<size_t>(r)], sizeof(Lanes)); }

private:
    int size_;
    int filled_ = 0;
    std::vector<Lanes> values_;
};

struct Slot {
    long long frame = -1;
    std::vector<std::complex<float>> spectrum;
    std::vector<float> magnitude;   // padded to whole lane groups
    std::vector<float> percussive;  // median along frequency
};

class Separator {
public:
    Separator(std::span<const float> y, double margin, int hop, int kernel)
        : y_(y), margin_(static_cast<float>(margin)), hop_(hop), kernel_(kernel),
          n_frames_(1 + static_cast<long long>(y.size()) / hop), n_bins_(HARMONIC_N_FFT / 2 + 1),
          groups_((n_bins_ + LANES - 1) / LANES), fft_(HARMONIC_N_FFT), window_(hann(HARMONIC_N_FFT)),
          frame_(HARMONIC_N_FFT), block_(static_cast<size_t>(n_bins_) * LANES), freq_window_(kernel) {
        const long long ring = std::min<long long>(n_frames_, 2LL * kernel + 2 * LANES + 8);
        slots_.resize(static_cast<size_t>(ring));
        for (Slot& s : slots_) {
            s.spectrum.resize(static_cast<size_t>(n_bins_));
            s.magnitude.assign(static_cast<size_t>(groups_) * LANES, 0.0f);
            s.percussive.resize(static_cast<size_t>(n_bins_));
        }
        time_windows_.reserve(static_cast<size_t>(groups_));
        for (int g = 0; g < groups_; ++g) time_windows_.emplace_back(kernel);
    }

    std::vector<float> run() {
        std::vector<float> out(y_.size(), 0.0f);
        const long long before = kernel_ / 2;  // window of frame t: t - before ... t - before + kernel - 1
        std::vector<float> harmonic_row(static_cast<size_t>(groups_) * LANES);
        std::vector<std::complex<float>> masked(static_cast<size_t>(n_bins_));
        std::vector<float> frame_out(HARMONIC_N_FFT);

        for (long long t = 0; t < n_frames_; ++t) {
            if (t == 0) {
                for (auto& w : time_windows_) w.clear();
                for (int i = 0; i < kernel_; ++i) {
                    const Slot& s = slot(reflect(i - before, n_frames_));
                    for (int g = 0; g < groups_; ++g) time_windows_[static_cast<size_t>(g)].insert(&s.magnitude[static_cast<size_t>(g) * LANES]);
                }
            } else {
                const Slot& leaving = slot(reflect(t - 1 - before, n_frames_));
                const Slot& entering = slot(reflect(t - 1 - before + kernel_, n_frames_));
                for (int g = 0; g < groups_; ++g) {
                    const size_t at = static_cast<size_t>(g) * LANES;
                    time_windows_[static_cast<size_t>(g)].replace(&leaving.magnitude[at], &entering.magnitude[at]);
                }
            }
            for (int g = 0; g < groups_; ++g) {
                time_windows_[static_cast<size_t>(g)].rank(kernel_ / 2, &harmonic_row[static_cast<size_t>(g) * LANES]);
            }

            // Soft mask H² / (H² + (margin·P)²), evaluated as the conventional implementation
            // does (both scaled by their larger value first); 0 where both vanish.
            const Slot& current = slot(t);
            for (int k = 0; k < n_bins_; ++k) {
                const float h = harmonic_row[static_cast<size_t>(k)];
                const float p = current.percussive[static_cast<size_t>(k)] * margin_;
                const float z = std::max(h, p);
                float mask = 0.0f;
                if (z >= FLT_MIN) {
                    const float a = h / z;
                    const float b = p / z;
                    const float aa = a * a;
                    mask = aa / (aa + b * b);
                }
                masked[static_cast<size_t>(k)] = current.spectrum[static_cast<size_t>(k)] * mask;
            }
            fft_.inverse(masked.data(), frame_out.data());
            const long long start = t * hop_ - HARMONIC_N_FFT / 2;
            const long long lo = std::max<long long>(0, -start);
            const long long hi = std::min<long long>(HARMONIC_N_FFT, static_cast<long long>(out.size()) - start);
            for (long long i = lo; i < hi; ++i) out[static_cast<size_t>(start + i)] += frame_out[static_cast<size_t>(i)] * window_[static_cast<size_t>(i)];
        }
        normalise(out);
        return out;
    }

private:
    // The slot holding frame `f`, computing frames (in blocks of LANES) until it is there.
    const Slot& slot(long long f) {
        while (produced_ <= f) produce_block();
        Slot& s = slots_[static_cast<size_t>(f % static_cast<long long>(slots_.size()))];
        if (s.frame != f) throw std::logic_error("harmonic separation: frame left the ring");
        return s;
    }

    void produce_block() {
        const long long first = produced_;
        const int count = static_cast<int>(std::min<long long>(LANES, n_frames_ - first));
        std::fill(block_.begin(), block_.end(), 0.0f);
        for (int lane = 0; lane < count; ++lane) {
            const long long f = first + lane;
            Slot& s = slots_[static_cast<size_t>(f % static_cast<long long>(slots_.size()))];
            s.frame = f;
            const long long start = f * hop_ - HARMONIC_N_FFT / 2;
            const long long size = static_cast<long long>(y_.size());
            for (int i = 0; i < HARMONIC_N_FFT; ++i) {
                const long long p = start + i;
                frame_[static_cast<size_t>(i)] = (p >= 0 && p < size) ? y_[static_cast<size_t>(p)] * window_[static_cast<size_t>(i)] : 0.0f;
            }
            fft_.forward(frame_.data(), s.spectrum.data());
            for (int k = 0; k < n_bins_; ++k) {
                const float re = s.spectrum[static_cast<size_t>(k)].real();
                const float im = s.spectrum[static_cast<size_t>(k)].imag();
                const float m = std::sqrt(re * re + im * im);
                s.magnitude[static_cast<size_t>(k)] = m;
                block_[static_cast<size_t>(k) * LANES + static_cast<size_t>(lane)] = m;
            }
        }
        // Median along frequency, the LANES frames of the block side by side.
        const int before = kernel_ / 2;
        const auto at = [&](long long k) { return &block_[static_cast<size_t>(reflect(k, n_bins_)) * LANES]; };
        freq_window_.clear();
        for (int i = 0; i < kernel_; ++i) freq_window_.insert(at(i - before));
        float medians[LANES];
        for (int k = 0; k < n_bins_; ++k) {
            if (k > 0) freq_window_.replace(at(k - 1 - before), at(k - 1 - before + kernel_));
            freq_window_.rank(kernel_ / 2, medians);
            for (int lane = 0; lane < count; ++lane) {
                slots_[static_cast<size_t>((first + lane) % static_cast<long long>(slots_.size()))].percussive[static_cast<size_t>(k)] = medians[lane];
            }
        }
        produced_ = first + count;
    }

    // Divides by the summed squared windows of the frames covering each sample (where that sum
    // is not vanishingly small).
    void normalise(std::vector<float>& out) const {
        const long long n = HARMONIC_N_FFT;
        std::vector<float> square(window_.size());
        for (size_t i = 0; i < window_.size(); ++i) square[i] = window_[i] * window_[i];
        auto direct = [&](long long p) {
            long long t_lo = p >= n ? (p - n) / hop_ + 1 : 0;
            const long long t_hi = std::min(n_frames_ - 1, p / hop_);
            float sum = 0.0f;
            for (long long t = t_lo; t <= t_hi; ++t) sum += square[static_cast<size_t>(p - t * hop_)];
            return sum;
        };
        // Away from both ends every frame that could cover a sample exists, so the sum only
        // depends on the position within the hop.
        std::vector<float> periodic(static_cast<size_t>(hop_));
        const long long base = ((n + hop_) / hop_) * hop_;
        const long long interior_lo = n - 1;
        const long long interior_hi = (n_frames_ - 1) * hop_;
        const bool has_interior = base + hop_ <= interior_hi;
        if (has_interior) {
            for (long long r = 0; r < hop_; ++r) periodic[static_cast<size_t>(r)] = direct(base + r);
        }
        for (size_t i = 0; i < out.size(); ++i) {
            const long long p = static_cast<long long>(i) + n / 2;
            const float sum = (has_interior && p >= interior_lo && p <= interior_hi) ? periodic[static_cast<size_t>(p % hop_)] : direct(p);
            if (sum > FLT_MIN) out[i] /= sum;
        }
    }

    std::span<const float> y_;
    float margin_;
    int hop_;
    int kernel_;
    long long n_frames_;
    int n_bins_;
    int groups_;
    RealFft fft_;
    std::vector<float> window_;
    std::vector<float> frame_;
    std::vector<float> block_;  // bins × LANES, the frames of one block interleaved
    SortedWindow freq_window_;
    std::vector<SortedWindow> time_windows_;
    std::vector<Slot> slots_;
    long long produced_ = 0;
};

}  // namespace

std::vector<float> harmonic(std::span<const float> y, double margin, int hop_length, int kernel_size) {
    if (hop_length <= 0) throw core::ValueError("hop_length must be positive");
    if (kernel_size < 1) throw core::ValueError("kernel_size must be at least 1");
    if (!std::isfinite(margin)) throw core::ValueError("margin must be finite");
    if (y.empty()) return {};
    return Separator(y, margin, hop_length, kernel_size).run();
}

}  // namespace korvane::dsp
