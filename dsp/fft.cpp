#include "dsp/fft.hpp"

#include <cstring>
#include <numbers>
#include <string>
#include <utility>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

#include "core/error.hpp"
#include "core/numbers.hpp"

namespace korvane::dsp {

struct RealFft::Plan {
    AVTXContext* context = nullptr;
    av_tx_fn function = nullptr;
};

namespace {

RealFft::Plan* make_plan(int n, bool inverse) {
    auto* plan = new RealFft::Plan;
    const float scale = inverse ? static_cast<float>(1.0 / n) : 1.0f;
    if (av_tx_init(&plan->context, &plan->function, AV_TX_FLOAT_RDFT, inverse ? 1 : 0, n, &scale, 0) < 0) {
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

// libavutil's real transform is wrong for the tiniest lengths; those go through a direct DFT.
constexpr int kSmallest = 8;

void direct_dft(const float* in, std::complex<float>* out, int n) {
    for (int k = 0; k <= n / 2; ++k) {
        std::complex<double> sum = 0.0;
        for (int t = 0; t < n; ++t) sum += static_cast<double>(in[t]) * std::polar(1.0, -2.0 * std::numbers::pi * k * t / n);
        out[k] = std::complex<float>(static_cast<float>(sum.real()), static_cast<float>(sum.imag()));
    }
}

void direct_inverse(const std::complex<float>* in, float* out, int n) {
    for (int t = 0; t < n; ++t) {
        double sum = in[0].real();
        for (int k = 1; k < n / 2; ++k) sum += 2.0 * (std::complex<double>(in[k]) * std::polar(1.0, 2.0 * std::numbers::pi * k * t / n)).real();
        sum += in[n / 2].real() * ((t % 2 == 0) ? 1.0 : -1.0);
        out[t] = static_cast<float>(sum / n);
    }
}

}  // namespace

RealFft::RealFft(int n) : n_(n) {
    if (n < 2 || n % 2 != 0) throw core::ValueError("FFT length must be even and at least 2");
    try {
        forward_plan_ = make_plan(n, false);
        inverse_plan_ = make_plan(n, true);
        real_buffer_ = static_cast<float*>(av_malloc(sizeof(float) * static_cast<size_t>(n)));
        complex_buffer_ = static_cast<float*>(av_malloc(sizeof(float) * static_cast<size_t>(n + 2)));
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
    if (n_ < kSmallest) {
        direct_dft(in, out, n_);
        return;
    }
    // The transform may use its input as scratch space and wants aligned buffers: work on copies.
    std::memcpy(real_buffer_, in, sizeof(float) * static_cast<size_t>(n_));
    forward_plan_->function(forward_plan_->context, complex_buffer_, real_buffer_, sizeof(float));
    complex_buffer_[n_ + 1] = 0.0f;  // the transform leaves the imaginary part of bin n/2 unwritten
    std::memcpy(static_cast<void*>(out), complex_buffer_, sizeof(float) * static_cast<size_t>(n_ + 2));
}

void RealFft::inverse(const std::complex<float>* in, float* out) {
    if (n_ < kSmallest) {
        direct_inverse(in, out, n_);
        return;
    }
    std::memcpy(complex_buffer_, static_cast<const void*>(in), sizeof(float) * static_cast<size_t>(n_ + 2));
    complex_buffer_[1] = 0.0f;        // imaginary part of bin 0
    complex_buffer_[n_ + 1] = 0.0f;   // imaginary part of bin n/2
    inverse_plan_->function(inverse_plan_->context, real_buffer_, complex_buffer_, sizeof(AVComplexFloat));
    std::memcpy(out, real_buffer_, sizeof(float) * static_cast<size_t>(n_));
}

}  // namespace korvane::dsp
