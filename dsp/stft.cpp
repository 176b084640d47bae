/*
 * Turns a real signal into windowed Fourier spectra and derives magnitude, power, mel-band and
 * decibel values from them, with an overlap-add inverse. StftFrames feeds the signal-based
 * transforms: it windows frames on demand, often transforms two at once and holds the second for
 * the next call, so asking in rising order is cheapest. Its results live in buffers that later
 * calls overwrite, so a caller must copy or reduce one frame before asking for the next. Finished
 * frames are gathered in blocks and transposed, giving matrices with bins or bands as rows and
 * frames as columns. Mel weights come from one full filter matrix, applied directly to a ready
 * spectrogram or packed into nonzero spans for frame-by-frame use.
 */
#include "dsp/stft.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <type_traits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#include <xmmintrin.h>
// Each block guarded by this macro advances an index that the scalar loop after it continues from,
// so the scalar loop does the remainder here and the whole job on other processors.
#define KORVANE_DSP_SSE 1
#endif

#include "core/error.hpp"
#include "dsp/window.hpp"

namespace korvane::dsp {

namespace {

// Frames are written into bins x frames matrices in blocks of this many, so that every row gets
// a run of contiguous values instead of one scattered value per frame.
constexpr size_t kBlock = 64;

// An even size is needed because centring shifts by n_fft / 2, and istft recovers the size as
// 2·(rows − 1), which can only be even. The hop is a divisor in stft_frame_count, hence the lower
// bound.
void check_framing(int n_fft, int hop_length) {
    if (n_fft < 2 || n_fft % 2 != 0) throw core::ValueError("n_fft must be even and at least 2");
    if (hop_length < 1) throw core::ValueError("hop_length must be positive");
}

// The analysis window zero-padded (centred) to n_fft.
std::vector<float> padded_window(const std::vector<float>& window, int n_fft) {
    // No window given means a Hann window over the whole frame, which needs no padding.
    if (window.empty()) return hann(n_fft);
    const size_t n = static_cast<size_t>(n_fft);
    // Must come before the subtraction below, which is unsigned and would wrap for a longer
    // window.
    if (window.size() > n) throw core::ValueError("window longer than n_fft");
    std::vector<float> padded(n, 0.0f);
    // An odd surplus puts the extra zero on the right: a window of 5 in a frame of 8 gets one zero
    // before it and two after.
    const size_t left = (n - window.size()) / 2;
    std::copy(window.begin(), window.end(), padded.begin() + static_cast<std::ptrdiff_t>(left));
    return padded;
}

// Slaney mel scale: linear below 1 kHz, logarithmic above.
constexpr double kMelSpacing = 200.0 / 3.0;
constexpr double kMinLogHz = 1000.0;
// 1000 / (200/3) = 15 mel, the point where the linear and the logarithmic branch meet.
constexpr double kMinLogMel = kMinLogHz / kMelSpacing;

// Above the joint, 27 mel cover a factor of 6.4 in frequency: 6400 Hz gives 15 + 27 = 42 mel. 0 Hz
// takes the linear branch, so the logarithm is not reached with it.
double hz_to_mel(double hz) {
    const double logstep = std::log(6.4) / 27.0;
    if (hz >= kMinLogHz) return kMinLogMel + std::log(hz / kMinLogHz) / logstep;
    return hz / kMelSpacing;
}

// Inverse of hz_to_mel, and it must share its constants and its joint: 42 mel gives 1000·6.4 =
// 6400 Hz again.
double mel_to_hz(double mel) {
    const double logstep = std::log(6.4) / 27.0;
    if (mel >= kMinLogMel) return kMinLogHz * std::exp(logstep * (mel - kMinLogMel));
    return kMelSpacing * mel;
}

// Bin frequencies in the arithmetic of the conventional rfftfreq: k · (1 / (n · (1/sr))).
double bin_frequency(size_t k, int sr, int n_fft) {
    // For sr 22050 and n_fft 2048 the spacing is about 10.77 Hz, which puts bin 1024 at half the
    // sample rate. Regrouping the divisions could change the last bits of the result, and with
    // them the mel weights.
    const double spacing = 1.0 / (static_cast<double>(n_fft) * (1.0 / static_cast<double>(sr)));
    return static_cast<double>(k) * spacing;
}

// |z| as sqrt(re² + im²): the library hypot is several times slower and the spectra never come
// near overflow.
inline float modulus(std::complex<float> z) {
    const float re = z.real();
    const float im = z.imag();
    return std::sqrt(re * re + im * im);
}

// |z| (or |z|²) of n complex values, four at a time where the processor allows.
template <bool kSquared>
void moduli(const std::complex<float>* z, float* out, size_t n) {
    size_t k = 0;
#ifdef KORVANE_DSP_SSE
    // The standard guarantees that std::complex<float> is laid out as real part then imaginary
    // part, so n values can be read as 2n floats.
    const float* f = reinterpret_cast<const float*>(z);
    for (; k + 4 <= n; k += 4) {
        const __m128 a = _mm_loadu_ps(f + 2 * k);
        const __m128 b = _mm_loadu_ps(f + 2 * k + 4);
        // a holds re0 im0 re1 im1 and b holds re2 im2 re3 im3; the two shuffles collect the even
        // and the odd positions, giving four real and four imaginary parts in order.
        const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 power = _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im));
        _mm_storeu_ps(out + k, kSquared ? power : _mm_sqrt_ps(power));
    }
#endif
    // The last n mod 4 values. With 1025 bins the vector loop covers 1024 and this one handles the
    // final bin.
    for (; k < n; ++k) {
        const float re = z[k].real();
        const float im = z[k].imag();
        out[k] = kSquared ? re * re + im * im : std::sqrt(re * re + im * im);
    }
}

// Copies `count` frames of `rows` values each (frame-major in `block`) into the columns
// t0 .. t0 + count − 1 of `result`, in 4 x 4 tiles where the processor allows.
void transpose_into(const float* block, size_t count, size_t rows, Matrix& result, size_t t0) {
    size_t r = 0;
#ifdef KORVANE_DSP_SSE
    for (; r + 4 <= rows; r += 4) {
        float* out0 = result.row(r) + t0;
        float* out1 = result.row(r + 1) + t0;
        float* out2 = result.row(r + 2) + t0;
        float* out3 = result.row(r + 3) + t0;
        size_t j = 0;
        // Each register loads bins r to r + 3 of one frame; after the transpose each holds one bin
        // for four successive frames, ready to be stored as a run in that bin's row.
        for (; j + 4 <= count; j += 4) {
            __m128 a = _mm_loadu_ps(block + j * rows + r);
            __m128 b = _mm_loadu_ps(block + (j + 1) * rows + r);
            __m128 c = _mm_loadu_ps(block + (j + 2) * rows + r);
            __m128 d = _mm_loadu_ps(block + (j + 3) * rows + r);
            _MM_TRANSPOSE4_PS(a, b, c, d);
            _mm_storeu_ps(out0 + j, a);
            _mm_storeu_ps(out1 + j, b);
            _mm_storeu_ps(out2 + j, c);
            _mm_storeu_ps(out3 + j, d);
        }
        // Frames beyond a multiple of four, which arise when the final block is not full.
        for (; j < count; ++j) {
            out0[j] = block[j * rows + r];
            out1[j] = block[j * rows + r + 1];
            out2[j] = block[j * rows + r + 2];
            out3[j] = block[j * rows + r + 3];
        }
    }
#endif
    // Rows beyond a multiple of four, such as row 1024 of 1025, are gathered one value at a time.
    for (; r < rows; ++r) {
        float* out = result.row(r) + t0;
        for (size_t j = 0; j < count; ++j) out[j] = block[j * rows + r];
    }
}

// Calls project once per frame in rising order of t, the order in which StftFrames can use its
// held second spectrum. With no frames project is not called and the result has zero columns.
template <typename Project>
Matrix frames_to_matrix(size_t rows, size_t frames, Project&& project) {
    // project(t, out) writes `rows` values of frame t into out.
    Matrix result(rows, frames);
    std::vector<float> block(kBlock * rows);
    for (size_t t0 = 0; t0 < frames; t0 += kBlock) {
        // The final block may be short: 150 frames are handled as 64, 64 and 22.
        const size_t count = std::min(kBlock, frames - t0);
        for (size_t j = 0; j < count; ++j) project(t0 + j, block.data() + j * rows);
        transpose_into(block.data(), count, rows, result, t0);
    }
    return result;
}

// log10 of positive floats, in place, four at a time in double precision: x = 2^e·m with m in
// [√½, √2), log m = 2·atanh((m − 1)/(m + 1)) from its series (nine terms leave an error below
// 1e-13 of the result), then rounded once to float, so the results are the correctly rounded
// logarithms but for rare near-halfway cases (within one unit in the last place of float).
// Infinities and values that are not positive normal floats go through the library function.
// The helpers are inlined into the kernel, which takes no vector arguments, so no vector crosses
// the AVX/baseline call boundary the compiler warns about (it reports that after reading the
// whole file, so it stays off to the end).
#pragma GCC diagnostic ignored "-Wpsabi"
using DoubleLanes = double __attribute__((vector_size(32)));
using DoubleLaneBits = std::uint64_t __attribute__((vector_size(32)));
using FloatLanes = float __attribute__((vector_size(16)));

// The compiler builds an AVX2 and a baseline version, and the one the processor supports is chosen
// at run time. Worked value: 1000 = 2^9·1.953125; that mantissa exceeds √2, so it becomes
// 0.9765625 with exponent 10, and 10·0.30103 − 0.0103 = 3.
__attribute__((target_clones("avx2", "default")))
void log10_in_place(float* values, size_t n) {
    constexpr std::uint64_t kMantissa = 0x000fffffffffffffULL;
    constexpr std::uint64_t kOne = 0x3ff0000000000000ULL;
    constexpr std::uint64_t kTwoTo52 = 0x4330000000000000ULL;
    constexpr double kLog10Of2 = 0.30102999566398119521;    // log10(2)
    constexpr double kLog10OfE = 0.43429448190325182765;    // log10(e)
    const DoubleLanes sqrt2 = {std::numbers::sqrt2, std::numbers::sqrt2, std::numbers::sqrt2, std::numbers::sqrt2};
    const DoubleLanes one = {1.0, 1.0, 1.0, 1.0};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        FloatLanes f;
        std::memcpy(&f, values + i, sizeof f);
        const DoubleLanes x = __builtin_convertvector(f, DoubleLanes);
        const DoubleLaneBits bits = reinterpret_cast<DoubleLaneBits>(x);
        // Keeps the 52 mantissa bits and puts the exponent of 1.0 in place of the old one, which
        // also drops the sign. Lanes for which this makes no sense are replaced at the end of the
        // loop.
        DoubleLanes m = reinterpret_cast<DoubleLanes>((bits & kMantissa) | kOne);  // [1, 2)
        // The biased exponent as a double: its bits below those of 2^52, then 2^52 taken away.
        const DoubleLanes biased = reinterpret_cast<DoubleLanes>((bits >> 52) | kTwoTo52) - 4503599627370496.0;
        // Halving mantissas above √2 and adding one to their exponent leaves the value unchanged
        // but keeps |s| below about 0.172, which is what lets so few series terms suffice.
        const auto high = m > sqrt2;
        m = high ? m * 0.5 : m;
        const DoubleLanes e = biased - 1023.0 + (high ? one : DoubleLanes{});
        const DoubleLanes s = (m - 1.0) / (m + 1.0);
        const DoubleLanes s2 = s * s;
        // Horner evaluation from the highest term down of 1 + s²/3 + s⁴/5 + … + s¹⁶/17, which is
        // atanh(s)/s.
        DoubleLanes series = 1.0 / 15.0 + s2 * (1.0 / 17.0);
        series = 1.0 / 13.0 + s2 * series;
        series = 1.0 / 11.0 + s2 * series;
        series = 1.0 / 9.0 + s2 * series;
        series = 1.0 / 7.0 + s2 * series;
        series = 1.0 / 5.0 + s2 * series;
        series = 1.0 / 3.0 + s2 * series;
        series = 1.0 + s2 * series;
        const DoubleLanes result = e * kLog10Of2 + (2.0 * s * series) * kLog10OfE;
        const FloatLanes out = __builtin_convertvector(result, FloatLanes);
        std::memcpy(values + i, &out, sizeof out);
        // f still holds the inputs, while values has already been overwritten. The range test is
        // written negated so that NaN, which fails both comparisons, also goes to the library
        // function, along with zeros, negatives, subnormals and infinities.
        for (size_t lane = 0; lane < 4; ++lane) {
            if (!(f[lane] >= std::numeric_limits<float>::min() && f[lane] <= std::numeric_limits<float>::max()))
                values[i + lane] = std::log10(f[lane]);
        }
    }
    // The up to three values left over go through the library function.
    for (; i < n; ++i) values[i] = std::log10(values[i]);
}

// Computes multiplier·log10(max(amin, v)) − multiplier·log10(max(amin, ref)) and then, if top_db
// is set, raises low values to the peak minus top_db. Signs are not handled here: a negative value
// would simply become amin, so callers take absolute values first. A power of 0.001 with
// multiplier 10 and ref 1 gives −30.
template <typename T>
void db_in_place(T* values, size_t n, double multiplier, double ref, double amin, std::optional<double> top_db) {
    if (n == 0) return;
    // The reference is clamped like the values, so a ref of zero yields a finite offset as long as
    // amin is positive.
    const double offset = multiplier * std::log10(std::max(amin, ref));
    double maximum = -std::numeric_limits<double>::infinity();
    if constexpr (std::is_same_v<T, float>) {
        // float32 spectrograms: the logarithm in float32 too.
        const float m = static_cast<float>(multiplier);
        const float floor_value = static_cast<float>(amin);
        const float shift = static_cast<float>(offset);
        float top = -std::numeric_limits<float>::infinity();
        // The clamp has to precede the logarithm, which would turn zeros into −inf. The argument
        // order matters too: std::max returns its first argument when the comparison fails, so a
        // NaN becomes the floor value.
        for (size_t i = 0; i < n; ++i) values[i] = std::max(floor_value, values[i]);
        log10_in_place(values, n);
        for (size_t i = 0; i < n; ++i) {
            values[i] = m * values[i] - shift;
            top = std::max(top, values[i]);
        }
        maximum = top;
    } else {
        for (size_t i = 0; i < n; ++i) {
            // The double-precision path clamps, converts and tracks the peak in one pass, with the
            // same argument order for NaN as above.
            values[i] = multiplier * std::log10(std::max(amin, values[i])) - offset;
            maximum = std::max(maximum, values[i]);
        }
    }
    if (top_db) {
        if (*top_db < 0) throw core::ValueError("top_db must be non-negative");
        // The range is measured from the largest converted value, not from ref: with a peak of −3
        // dB and top_db 80, everything below −83 dB is raised to −83.
        const T floor = static_cast<T>(maximum - *top_db);
        for (size_t i = 0; i < n; ++i) values[i] = std::max(values[i], floor);
    }
}

}  // namespace

// For 22050 samples, n_fft 2048 and hop 512, centring gives 1 + 43 = 44 frames, and without it 1 +
// 20002/512 = 40. A centred empty signal still has one frame, made of padding alone.
size_t stft_frame_count(size_t length, const StftOptions& options) {
    check_framing(options.n_fft, options.hop_length);
    const size_t hop = static_cast<size_t>(options.hop_length);
    if (options.center) return 1 + length / hop;
    const size_t n_fft = static_cast<size_t>(options.n_fft);
    // Guards the unsigned subtraction below; an uncentred signal shorter than one frame has no
    // frames.
    if (length < n_fft) return 0;
    return 1 + (length - n_fft) / hop;
}

// The buffers hold n_fft / 2 + 1 values, since the other half of a real signal's spectrum is its
// mirrored conjugate: 1025 for n_fft 2048. Bad framing is rejected by stft_frame_count and an
// overlong window by padded_window.
StftFrames::StftFrames(std::span<const float> y, const StftOptions& options)
    : y_(y),
      n_fft_(options.n_fft),
      hop_(options.hop_length),
      center_(options.center),
      frames_(stft_frame_count(y.size(), options)),
      window_(padded_window(options.window, options.n_fft)),
      fft_(options.n_fft),
      spectrum_(static_cast<size_t>(options.n_fft / 2 + 1)),
      next_spectrum_(static_cast<size_t>(options.n_fft / 2 + 1)),
      magnitude_(static_cast<size_t>(options.n_fft / 2 + 1)) {
    // Pairing needs a second frame, so a single-frame signal does without it. The scratch space
    // holds two windowed frames back to back, for pairs that touch the padding.
    if (n_fft_ >= 8 && frames_ > 1) {
        pair_.emplace(n_fft_);
        scratch_.resize(2 * static_cast<size_t>(n_fft_));
    }
}

// Writes frame t, windowed, into out and reports whether it has any nonzero value, which frame()
// needs for paired transforms.
bool StftFrames::load_frame(size_t t, float* out) const {
    const long long n = n_fft_;
    const long long length = static_cast<long long>(y_.size());
    // Signed arithmetic, because centred frames can begin before the signal: with n_fft 2048 frame
    // 0 starts at −1024, so its first half is padding.
    const long long start = static_cast<long long>(t) * hop_ - (center_ ? n / 2 : 0);
    const float* window = window_.data();
    // A frame fully inside the signal needs no bounds test per sample.
    if (start >= 0 && start + n <= length) {
        const float* source = y_.data() + start;
        for (long long i = 0; i < n; ++i) out[i] = source[i] * window[i];
    } else {
        // Zero padding beyond both ends of the signal.
        for (long long i = 0; i < n; ++i) {
            const long long s = start + i;
            out[i] = (s >= 0 && s < length) ? y_[static_cast<size_t>(s)] * window[i] : 0.0f;
        }
    }
    // Whether any windowed value is nonzero: the bits of the values without their signs.
    std::uint32_t bits = 0;
    // Or-ing the bits avoids a branch per sample. Masking the sign makes −0.0 count as silence,
    // while a NaN or the smallest subnormal counts as nonzero.
    for (long long i = 0; i < n; ++i) {
        std::uint32_t b;
        std::memcpy(&b, out + i, sizeof b);
        bits |= b & 0x7fffffffu;
    }
    return bits != 0;
}

// Returns the spectrum of frame t, valid until the next call. Any order of t gives a result, but
// only a request for t directly followed by t + 1 profits from the pairing; asking for the same t
// twice transforms it again.
const std::complex<float>* StftFrames::frame(size_t t) {
    // The held spectrum is handed over by swapping buffers instead of copying. The held index must
    // then be cleared, because next_spectrum_ now contains an older frame; the value −1 matches no
    // real frame.
    if (t == cached_) {
        std::swap(spectrum_, next_spectrum_);
        cached_ = static_cast<size_t>(-1);
        return spectrum_.data();
    }
    cached_ = static_cast<size_t>(-1);
    // The last frame of an odd count has no partner: of five frames, 0–1 and 2–3 are paired and 4
    // takes the single transform below.
    if (pair_ && t + 1 < frames_) {
        const size_t n = static_cast<size_t>(n_fft_);
        float* buffer = pair_->interleaved_input();
        bool first = false;
        bool second = false;
        const long long start = static_cast<long long>(t) * hop_ - (center_ ? n_fft_ / 2 : 0);
        // The second frame starts one hop later, so the first one's start and the second one's end
        // are enough to bound both.
        if (start >= 0 && start + hop_ + n_fft_ <= static_cast<long long>(y_.size())) {
            // Both frames inside the signal: windowed straight into the transform's input.
            const float* source = y_.data() + start;
            window_pair(source, source + hop_, window_.data(), n, buffer, first, second);
        } else {
            float* a = scratch_.data();
            float* b = scratch_.data() + n;
            first = load_frame(t, a);
            second = load_frame(t + 1, b);
            size_t i = 0;
#ifdef KORVANE_DSP_SSE
            // Interleaves the two frames as a0 b0 a1 b1 …, so one serves as real and the other as
            // imaginary part of a single complex input. The stores are the aligned kind, so the
            // transform's input buffer must begin on a 16-byte boundary.
            for (; i + 4 <= n; i += 4) {
                const __m128 va = _mm_loadu_ps(a + i);
                const __m128 vb = _mm_loadu_ps(b + i);
                _mm_store_ps(buffer + 2 * i, _mm_unpacklo_ps(va, vb));
                _mm_store_ps(buffer + 2 * i + 4, _mm_unpackhi_ps(va, vb));
            }
#endif
            for (; i < n; ++i) {
                buffer[2 * i] = a[i];
                buffer[2 * i + 1] = b[i];
            }
        }
        pair_->forward(spectrum_.data(), next_spectrum_.data());
        // The split leaves rounding noise of one frame in the other: a frame of digital silence
        // must stay exactly zero.
        if (!first) std::fill(spectrum_.begin(), spectrum_.end(), std::complex<float>());
        if (!second) std::fill(next_spectrum_.begin(), next_spectrum_.end(), std::complex<float>());
        cached_ = t + 1;
        return spectrum_.data();
    }
    // The silence flag is not needed here, since a frame transformed alone has no partner whose
    // rounding noise could reach it.
    load_frame(t, fft_.input_buffer());
    fft_.forward_buffer(spectrum_.data());
    return spectrum_.data();
}

// Shares its result buffer with power(), so each call to either one replaces the values returned
// by the other.
const float* StftFrames::magnitude(size_t t) {
    moduli<false>(frame(t), magnitude_.data(), spectrum_.size());
    return magnitude_.data();
}

const float* StftFrames::power(size_t t) {
    moduli<true>(frame(t), magnitude_.data(), spectrum_.size());
    return magnitude_.data();
}

// Takes square roots in place of what power() last stored, sparing a second transform of the same
// frame. Call it once, straight after power(): a repeated call, or one after magnitude(), would
// take roots of values that are already magnitudes.
const float* StftFrames::magnitude_of_power() {
    float* values = magnitude_.data();
    const size_t n = magnitude_.size();
    size_t k = 0;
#ifdef KORVANE_DSP_SSE
    for (; k + 4 <= n; k += 4) _mm_storeu_ps(values + k, _mm_sqrt_ps(_mm_loadu_ps(values + k)));
#endif
    for (; k < n; ++k) values[k] = std::sqrt(values[k]);
    return values;
}

ComplexMatrix stft(std::span<const float> y, const StftOptions& options) {
    StftFrames frames(y, options);
    const size_t bins = static_cast<size_t>(frames.bins());
    const size_t count = frames.frame_count();
    ComplexMatrix result(bins, count);
    std::vector<std::complex<float>> block(kBlock * bins);
    for (size_t t0 = 0; t0 < count; t0 += kBlock) {
        const size_t n = std::min(kBlock, count - t0);
        // Each spectrum is copied out at once, because the next frame() call may overwrite it.
        for (size_t j = 0; j < n; ++j) {
            const std::complex<float>* spectrum = frames.frame(t0 + j);
            std::copy(spectrum, spectrum + bins, block.begin() + static_cast<std::ptrdiff_t>(j * bins));
        }
        // Same block transposition as in frames_to_matrix, for complex values: each row receives
        // up to 64 contiguous values per block.
        for (size_t k = 0; k < bins; ++k) {
            std::complex<float>* out = result.row(k) + t0;
            for (size_t j = 0; j < n; ++j) out[j] = block[j * bins + k];
        }
    }
    return result;
}

Matrix stft_magnitude(std::span<const float> y, const StftOptions& options) {
    StftFrames frames(y, options);
    const size_t bins = static_cast<size_t>(frames.bins());
    // The moduli go straight into the block being gathered, without passing through the frame
    // source's own magnitude buffer.
    return frames_to_matrix(bins, frames.frame_count(), [&](size_t t, float* out) {
        moduli<false>(frames.frame(t), out, bins);
    });
}

Matrix stft_power(std::span<const float> y, const StftOptions& options, double power) {
    StftFrames frames(y, options);
    const size_t bins = static_cast<size_t>(frames.bins());
    return frames_to_matrix(bins, frames.frame_count(), [&](size_t t, float* out) {
        const std::complex<float>* spectrum = frames.frame(t);
        // The exponents 2 and 1 avoid a pow call per bin, and 2 also avoids the square root. Other
        // exponents are applied to the modulus in double precision and rounded once to float.
        if (power == 2.0) {
            moduli<true>(spectrum, out, bins);
        } else if (power == 1.0) {
            moduli<false>(spectrum, out, bins);
        } else {
            for (size_t k = 0; k < bins; ++k) out[k] = static_cast<float>(std::pow(static_cast<double>(modulus(spectrum[k])), power));
        }
    });
}

// Walks both flat storages with one index, which relies on the two matrix types ordering their
// elements alike.
Matrix magnitude(const ComplexMatrix& S) {
    Matrix result(S.rows(), S.cols());
    const auto& in = S.data();
    auto& out = result.data();
    for (size_t i = 0; i < in.size(); ++i) out[i] = modulus(in[i]);
    return result;
}

// Weighted overlap-add: each inverse frame is multiplied by the window again and summed, and the
// sum is divided by the summed squared windows. This undoes the analysis window for any hop at
// which the squared windows leave no gaps, provided the same window and hop are passed as for the
// forward transform.
std::vector<float> istft(const ComplexMatrix& S, const IstftOptions& options) {
    if (S.rows() < 2) throw core::ValueError("istft needs at least two frequency bins");
    const int n_fft = 2 * static_cast<int>(S.rows() - 1);
    check_framing(n_fft, options.hop_length);
    const size_t n = static_cast<size_t>(n_fft);
    const size_t hop = static_cast<size_t>(options.hop_length);
    const size_t frames = S.cols();
    const std::vector<float> window = padded_window(options.window, n_fft);

    // Centring put n_fft / 2 padded samples before the signal, which are skipped here. With n_fft
    // 2048, hop 512 and 44 frames the full sum has 24064 samples, of which 22016 remain; an
    // original of 22050 samples gets its exact size back only through options.length.
    const size_t start = options.center ? n / 2 : 0;
    const size_t full_length = frames == 0 ? 0 : n + hop * (frames - 1);
    size_t length = 0;
    if (options.length) {
        length = *options.length;
    } else if (full_length > 2 * start) {
        length = full_length - 2 * start;
    }
    // Only the samples [start, start + length) of the overlap-add are kept.
    const size_t needed = start + length;
    // Sized for the larger of the two needs: whole frames are added without bounds tests, and a
    // requested length beyond the last frame reads zeros.
    std::vector<float> sum(std::max(full_length, needed), 0.0f);
    std::vector<float> weight(sum.size(), 0.0f);

    RealFft fft(n_fft);
    std::vector<std::complex<float>> column(S.rows());
    std::vector<float> frame(n);
    for (size_t t = 0; t < frames; ++t) {
        const size_t offset = t * hop;
        // Offsets rise with t, so once a frame starts past the kept samples all later ones do too.
        if (offset >= needed) break;
        // A spectrum is a column of S, so it is gathered into contiguous storage for the inverse
        // transform.
        for (size_t k = 0; k < S.rows(); ++k) column[k] = S(k, t);
        fft.inverse(column.data(), frame.data());
        for (size_t i = 0; i < n; ++i) {
            sum[offset + i] += frame[i] * window[i];
            weight[offset + i] += window[i] * window[i];
        }
    }
    const float tiny = std::numeric_limits<float>::min();
    std::vector<float> y(length, 0.0f);
    for (size_t i = 0; i < length; ++i) {
        const size_t s = start + i;
        if (s >= sum.size()) break;
        // Where the summed weight is zero or subnormal, as at an uncentred first sample under a
        // window that begins at zero, the sum is passed on undivided to avoid NaN or huge values.
        y[i] = weight[s] > tiny ? sum[s] / weight[s] : sum[s];
    }
    return y;
}

// Frequencies of bins 0 to n_fft / 2, the last at half the sample rate. They come from the same
// helper as the mel filters use, so both agree bit for bit.
std::vector<double> fft_frequencies(int sr, int n_fft) {
    std::vector<double> frequencies(static_cast<size_t>(n_fft / 2 + 1));
    for (size_t k = 0; k < frequencies.size(); ++k) frequencies[k] = bin_frequency(k, sr, n_fft);
    return frequencies;
}

// The product is formed in 64-bit integers: frame 100 at hop 512 and 22050 Hz is 51200 / 22050,
// about 2.322 s.
double frames_to_time(long long frame, int sr, int hop_length) {
    return static_cast<double>(frame * hop_length) / static_cast<double>(sr);
}

std::vector<double> frames_to_time(std::span<const int> frames, int sr, int hop_length) {
    std::vector<double> times(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) times[i] = frames_to_time(frames[i], sr, hop_length);
    return times;
}

// Builds one triangular filter per row over the FFT bins. Filter m rises from edge m to its peak
// at edge m + 1 and falls to edge m + 2, so neighbours overlap. A filter narrower than the bin
// spacing may contain no bin, and its row is then all zeros.
Matrix mel_filterbank(int sr, int n_fft, const MelOptions& options) {
    // Only the n_fft part of the check matters here; the hop of 1 is there to satisfy the other
    // part.
    check_framing(n_fft, 1);
    if (options.n_mels < 1) throw core::ValueError("n_mels must be positive");
    const size_t n_mels = static_cast<size_t>(options.n_mels);
    const size_t bins = static_cast<size_t>(n_fft / 2 + 1);
    const double fmax = options.fmax.value_or(static_cast<double>(sr) / 2.0);

    // n_mels + 2 band edges evenly spaced on the mel scale (linspace arithmetic: start + i·step,
    // the last one exactly the end).
    const double min_mel = hz_to_mel(options.fmin);
    const double max_mel = hz_to_mel(fmax);
    const size_t edges = n_mels + 2;
    const double step = (max_mel - min_mel) / static_cast<double>(edges - 1);
    std::vector<double> edge_hz(edges);
    for (size_t i = 0; i < edges; ++i) {
        const double mel = i + 1 == edges ? max_mel : static_cast<double>(i) * step + min_mel;
        edge_hz[i] = mel_to_hz(mel);
    }

    Matrix bank(n_mels, bins);
    for (size_t m = 0; m < n_mels; ++m) {
        const double lower_width = edge_hz[m + 1] - edge_hz[m];
        const double upper_width = edge_hz[m + 2] - edge_hz[m + 1];
        // Scales each triangle to unit area over frequency: one with a 200 Hz base peaks at 0.01,
        // and 200·0.01/2 = 1. Wide high bands therefore do not outweigh narrow low ones.
        const double area = 2.0 / (edge_hz[m + 2] - edge_hz[m]);
        for (size_t k = 0; k < bins; ++k) {
            const double f = bin_frequency(k, sr, n_fft);
            // The smaller of the rising and the falling line forms the tent, and clamping at zero
            // cuts it off outside its edges. With edges 100, 200 and 300 Hz, f = 150 gives 0.5 and
            // 1.5, so the height is 0.5.
            const double lower = -(edge_hz[m] - f) / lower_width;
            const double upper = (edge_hz[m + 2] - f) / upper_width;
            // The height is rounded to float before the scaling, which affects the last bits of
            // the weights.
            const float triangle = static_cast<float>(std::max(0.0, std::min(lower, upper)));
            bank(m, k) = static_cast<float>(static_cast<double>(triangle) * area);
        }
    }
    return bank;
}

// Stores for each band its first nonzero bin and the run of weights from there to its last nonzero
// bin. Band m owns weights_ from offset_[m] up to offset_[m + 1], so offset_ has one entry more
// than there are bands. A row 0 0 0.3 0.6 0.2 0 keeps first bin 2 and three weights.
MelProjection::MelProjection(int sr, int n_fft, const MelOptions& options) {
    const Matrix bank = mel_filterbank(sr, n_fft, options);
    offset_.push_back(0);
    for (size_t m = 0; m < bank.rows(); ++m) {
        const float* row = bank.row(m);
        size_t begin = 0;
        while (begin < bank.cols() && row[begin] == 0.0f) ++begin;
        // Stopping at begin leaves an all-zero row with an empty span, for which apply() writes 0.
        size_t end = bank.cols();
        while (end > begin && row[end - 1] == 0.0f) --end;
        first_.push_back(begin);
        weights_.insert(weights_.end(), row + begin, row + end);
        offset_.push_back(weights_.size());
    }
}

// power must cover the bins the projection was built for, since the spans are used as indices
// without a check. Writes one value per band to out.
void MelProjection::apply(const float* power, float* out) const {
    const size_t n_mels = first_.size();
    for (size_t m = 0; m < n_mels; ++m) {
        const float* p = power + first_[m];
        const float* w = weights_.data() + offset_[m];
        const size_t width = offset_[m + 1] - offset_[m];
        // Four running sums, so that the products can be formed four at a time.
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
        size_t i = 0;
#ifdef KORVANE_DSP_SSE
        // The same four sums as the lanes of one register.
        if (width >= 4) {
            __m128 lanes = _mm_setzero_ps();
            for (; i + 4 <= width; i += 4) lanes = _mm_add_ps(lanes, _mm_mul_ps(_mm_loadu_ps(w + i), _mm_loadu_ps(p + i)));
            alignas(16) float lane[4];
            _mm_store_ps(lane, lanes);
            s0 = lane[0];
            s1 = lane[1];
            s2 = lane[2];
            s3 = lane[3];
        }
#endif
        // Does the work on builds without the vector block; after that block fewer than four
        // products are left and this loop is skipped.
        for (; i + 4 <= width; i += 4) {
            s0 += w[i] * p[i];
            s1 += w[i + 1] * p[i + 1];
            s2 += w[i + 2] * p[i + 2];
            s3 += w[i + 3] * p[i + 3];
        }
        // Leftover products join the first sum: with a width of 6, products 4 and 5 go into s0.
        // Keeping this order and the grouping below in both builds keeps their rounding the same.
        for (; i < width; ++i) s0 += w[i] * p[i];
        out[m] = (s0 + s1) + (s2 + s3);
    }
}

namespace {

// The eight frames' band sums of MelBatch: out[j][m] = Σ_i weights[offset[m] + i]·powers[(first[m] +
// i)·8 + j] for j < count, each sum over i in order.
// (Like the logarithm kernel, the lanes never cross a call.)
using FrameLanes = float __attribute__((vector_size(32)));

// Sums a band for eight frames at once, one frame per lane. The vector size fixes the frame count:
// 32 bytes are eight floats, so MelBatch::kFrames must match. Adding in plain order, unlike the
// four sums of MelProjection::apply, means the two can differ in the last bits.
__attribute__((target_clones("avx2", "default")))
void project_eight(const float* powers, size_t count, const size_t* first, const size_t* offset, size_t bands,
                   const float* weights, float* const* out) {
    for (size_t m = 0; m < bands; ++m) {
        const float* w = weights + offset[m];
        const size_t width = offset[m + 1] - offset[m];
        const float* p = powers + first[m] * MelBatch::kFrames;
        FrameLanes sum{};
        for (size_t i = 0; i < width; ++i) {
            FrameLanes v;
            std::memcpy(&v, p + i * MelBatch::kFrames, sizeof v);
            sum += w[i] * v;
        }
        // Only the first count lanes are written out; in a partial batch the others hold stale
        // columns and have no output pointer.
        for (size_t j = 0; j < count; ++j) out[j][m] = sum[j];
    }
}

}  // namespace

// bins has to reach the last bin used by the projection, because project_eight reads powers_
// through the projection's spans.
MelBatch::MelBatch(const MelProjection& mel, size_t bins) : mel_(mel), bins_(bins), powers_(bins * kFrames, 0.0f) {}

// Copies the frame's power into its lane, so the caller may reuse that buffer at once. out is
// merely remembered and must stay valid until the batch is computed, on the eighth add() or in
// finish().
void MelBatch::add(const float* power, float* out) {
    float* column = powers_.data() + count_;
    for (size_t k = 0; k < bins_; ++k) column[k * kFrames] = power[k];
    out_[count_++] = out;
    if (count_ == kFrames) finish();
}

// Has to be called after the last add(), or a partial batch stays uncomputed: of 20 frames, 16 are
// written along the way and 4 here. With nothing pending it does nothing, so extra calls are
// harmless.
void MelBatch::finish() {
    if (count_ == 0) return;
    project_eight(powers_.data(), count_, mel_.first_.data(), mel_.offset_.data(), mel_.bands(), mel_.weights_.data(), out_);
    count_ = 0;
}

// Projects each frame to mel bands as soon as it is transformed, so the full spectrogram is never
// stored. The packed projection is built once and used for all frames.
Matrix melspectrogram(std::span<const float> y, int sr, const MelSpectrogramOptions& options) {
    StftOptions stft_options;
    stft_options.n_fft = options.n_fft;
    stft_options.hop_length = options.hop_length;
    StftFrames frames(y, stft_options);
    const MelProjection mel(sr, options.n_fft, options.mel);
    const size_t bins = static_cast<size_t>(frames.bins());
    std::vector<float> power(bins);
    const double exponent = options.power;
    return frames_to_matrix(mel.bands(), frames.frame_count(), [&](size_t t, float* out) {
        // An exponent of 2 works directly on the power spectrum; others go through the modulus and
        // a scratch vector that is overwritten for each frame.
        if (exponent == 2.0) {
            mel.apply(frames.power(t), out);
            return;
        }
        const std::complex<float>* spectrum = frames.frame(t);
        for (size_t k = 0; k < bins; ++k) power[k] = static_cast<float>(std::pow(static_cast<double>(modulus(spectrum[k])), exponent));
        mel.apply(power.data(), out);
    });
}

// Takes S as it is, without applying an exponent, and infers the transform size from its rows:
// 1025 rows mean n_fft 2048.
Matrix melspectrogram(const Matrix& S, int sr, const MelOptions& options) {
    if (S.rows() < 2) throw core::ValueError("a spectrogram needs at least two bins");
    const int n_fft = 2 * static_cast<int>(S.rows() - 1);
    const Matrix bank = mel_filterbank(sr, n_fft, options);
    Matrix result(bank.rows(), S.cols());
    for (size_t m = 0; m < bank.rows(); ++m) {
        float* out = result.row(m);
        const float* weights = bank.row(m);
        for (size_t k = 0; k < bank.cols(); ++k) {
            const float weight = weights[k];
            // Skipping zero weights confines the work to each band's few bins. The remaining rows
            // of S are scaled and added to the output row, which walks both along contiguous
            // memory and relies on a new Matrix starting at zero.
            if (weight == 0.0f) continue;
            const float* in = S.row(k);
            for (size_t t = 0; t < S.cols(); ++t) out[t] += weight * in[t];
        }
    }
    return result;
}

// Ten times the logarithm, as the values are powers: 100 against a ref of 1 gives 20 dB. The
// default amin of 1e-10 then puts silence at −100 dB, before any top_db limit.
Matrix power_to_db(const Matrix& S, const DbOptions& options) {
    Matrix result = S;
    for (float& v : result.data()) v = std::abs(v);
    db_in_place(result.data().data(), result.data().size(), 10.0, options.ref, options.amin.value_or(1e-10), options.top_db);
    return result;
}

std::vector<float> power_to_db(std::span<const float> S, const DbOptions& options) {
    std::vector<float> result(S.begin(), S.end());
    power_to_db_in_place(result, options);
    return result;
}

void power_to_db_in_place(std::span<float> S, const DbOptions& options) {
    for (float& v : S) v = std::abs(v);
    db_in_place(S.data(), S.size(), 10.0, options.ref, options.amin.value_or(1e-10), options.top_db);
}

// Twenty times the logarithm, as an amplitude enters the power squared. The default amin of 1e-5
// corresponds to the 1e-10 used for powers, so silence again lands at −100 dB for a ref of 1. A
// negative ref counts by its size.
Matrix amplitude_to_db(const Matrix& S, const DbOptions& options) {
    Matrix result = S;
    for (float& v : result.data()) v = std::abs(v);
    db_in_place(result.data().data(), result.data().size(), 20.0, std::abs(options.ref), options.amin.value_or(1e-5), options.top_db);
    return result;
}

std::vector<float> amplitude_to_db(std::span<const float> S, const DbOptions& options) {
    std::vector<float> result(S.begin(), S.end());
    for (float& v : result) v = std::abs(v);
    db_in_place(result.data(), result.size(), 20.0, std::abs(options.ref), options.amin.value_or(1e-5), options.top_db);
    return result;
}

// Single-value form in double precision, without a top_db limit because there is no peak to
// measure from: 0.5 against a ref of 1 gives about −6.02 dB.
double amplitude_to_db(double value, double ref, double amin) {
    return 20.0 * std::log10(std::max(amin, std::abs(value))) - 20.0 * std::log10(std::max(amin, std::abs(ref)));
}

}  // namespace korvane::dsp
