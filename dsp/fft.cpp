#include "dsp/fft.hpp"

#include <cstring>
#include <new>
#include <utility>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

#include "core/error.hpp"
#include "core/numbers.hpp"

namespace korvane::dsp {

// libavutil's real transform is only right when n is a multiple of 4; other even lengths go
// through its complex transform of length n (real input, imaginary parts zero), which is right
// for every length.
struct RealFft::Plan {
    AVTXContext* context = nullptr;
    av_tx_fn function = nullptr;
    bool complex = false;
};

namespace {

RealFft::Plan* make_plan(int n, bool inverse) {
    auto* plan = new RealFft::Plan;
    plan->complex = n % 4 != 0;
    int result = 0;
    if (plan->complex) {
        const float scale = 1.0f;
        result = av_tx_init(&plan->context, &plan->function, AV_TX_FLOAT_FFT, inverse ? 1 : 0, n, &scale, 0);
    } else {
        const float scale = inverse ? static_cast<float>(1.0 / n) : 1.0f;
        result = av_tx_init(&plan->context, &plan->function, AV_TX_FLOAT_RDFT, inverse ? 1 : 0, n, &scale, 0);
    }
    if (result < 0) {
        delete plan;
        throw core::Error("Khong tao duoc bien doi FFT do dai " + core::format_int(n));
    }
    return plan;
}

void free_plan(RealFft::Plan*& plan) {
    if (plan != nullptr) {
        av_tx_uninit(&plan->context);
        delete plan;
        plan = nullptr;
    }
}

}  // namespace

RealFft::RealFft(int n) : n_(n) {
    if (n < 2 || n % 2 != 0) throw core::ValueError("FFT length must be even and at least 2");
    try {
        forward_plan_ = make_plan(n, false);
        inverse_plan_ = make_plan(n, true);
        // Room for n complex values either way (the complex path needs it).
        const size_t floats = 2 * static_cast<size_t>(n) + 2;
        real_buffer_ = static_cast<float*>(av_malloc(sizeof(float) * floats));
        complex_buffer_ = static_cast<float*>(av_malloc(sizeof(float) * floats));
        if (real_buffer_ == nullptr || complex_buffer_ == nullptr) throw std::bad_alloc();
    } catch (...) {
        free_plan(forward_plan_);
        free_plan(inverse_plan_);
        av_free(real_buffer_);
        av_free(complex_buffer_);
        throw;
    }
}

RealFft::~RealFft() {
    free_plan(forward_plan_);
    free_plan(inverse_plan_);
    av_free(real_buffer_);
    av_free(complex_buffer_);
}

RealFft::RealFft(RealFft&& other) noexcept
    : n_(std::exchange(other.n_, 0)),
      forward_plan_(std::exchange(other.forward_plan_, nullptr)),
      inverse_plan_(std::exchange(other.inverse_plan_, nullptr)),
      real_buffer_(std::exchange(other.real_buffer_, nullptr)),
      complex_buffer_(std::exchange(other.complex_buffer_, nullptr)) {}

RealFft& RealFft::operator=(RealFft&& other) noexcept {
    if (this != &other) {
        free_plan(forward_plan_);
        free_plan(inverse_plan_);
        av_free(real_buffer_);
        av_free(complex_buffer_);
        n_ = std::exchange(other.n_, 0);
        forward_plan_ = std::exchange(other.forward_plan_, nullptr);
        inverse_plan_ = std::exchange(other.inverse_plan_, nullptr);
        real_buffer_ = std::exchange(other.real_buffer_, nullptr);
        complex_buffer_ = std::exchange(other.complex_buffer_, nullptr);
    }
    return *this;
}

void RealFft::forward(const float* in, std::complex<float>* out) {
    const size_t n = static_cast<size_t>(n_);
    const size_t bins = n / 2 + 1;
    // The transform may use its input as scratch space and wants aligned buffers: work on copies.
    if (forward_plan_->complex) {
        for (size_t t = 0; t < n; ++t) {
            real_buffer_[2 * t] = in[t];
            real_buffer_[2 * t + 1] = 0.0f;
        }
        forward_plan_->function(forward_plan_->context, complex_buffer_, real_buffer_, sizeof(AVComplexFloat));
    } else {
        std::memcpy(real_buffer_, in, sizeof(float) * n);
        forward_plan_->function(forward_plan_->context, complex_buffer_, real_buffer_, sizeof(float));
    }
    complex_buffer_[1] = 0.0f;      // bins 0 and n/2 of a real signal are real; the real
    complex_buffer_[n + 1] = 0.0f;  // transform leaves the imaginary part of bin n/2 unwritten
    std::memcpy(static_cast<void*>(out), complex_buffer_, sizeof(float) * 2 * bins);
}

void RealFft::inverse(const std::complex<float>* in, float* out) {
    const size_t n = static_cast<size_t>(n_);
    const size_t bins = n / 2 + 1;
    std::memcpy(complex_buffer_, static_cast<const void*>(in), sizeof(float) * 2 * bins);
    complex_buffer_[1] = 0.0f;
    complex_buffer_[n + 1] = 0.0f;
    if (inverse_plan_->complex) {
        // Hermitian completion: X[n-k] = conj(X[k]).
        for (size_t k = bins; k < n; ++k) {
            complex_buffer_[2 * k] = complex_buffer_[2 * (n - k)];
            complex_buffer_[2 * k + 1] = -complex_buffer_[2 * (n - k) + 1];
        }
        inverse_plan_->function(inverse_plan_->context, real_buffer_, complex_buffer_, sizeof(AVComplexFloat));
        const float scale = static_cast<float>(1.0 / static_cast<double>(n));
        for (size_t t = 0; t < n; ++t) out[t] = real_buffer_[2 * t] * scale;
    } else {
        inverse_plan_->function(inverse_plan_->context, real_buffer_, complex_buffer_, sizeof(AVComplexFloat));
        std::memcpy(out, real_buffer_, sizeof(float) * n);
    }
}

}  // namespace korvane::dsp
