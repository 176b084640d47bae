#pragma once
// The one dense matrix type of the feature-extraction layer: float32, row-major.
// Spectrograms and chroma are rows = bins (frequency, mel band or pitch class), cols = frames,
// the layout the analysis code indexes as S(bin, frame).
#include <cassert>
#include <complex>
#include <cstddef>
#include <vector>

namespace korvane::dsp {

class Matrix {
public:
    Matrix() = default;
    Matrix(size_t rows, size_t cols, float value = 0.0f) : rows_(rows), cols_(cols), data_(rows * cols, value) {}

    size_t rows() const { return rows_; }
    size_t cols() const { return cols_; }
    bool empty() const { return data_.empty(); }

    float& operator()(size_t r, size_t c) {
        assert(r < rows_ && c < cols_);
        return data_[r * cols_ + c];
    }
    float operator()(size_t r, size_t c) const {
        assert(r < rows_ && c < cols_);
        return data_[r * cols_ + c];
    }

    float* row(size_t r) { return data_.data() + r * cols_; }
    const float* row(size_t r) const { return data_.data() + r * cols_; }

    // A copy of one column (one frame).
    std::vector<float> col(size_t c) const {
        std::vector<float> out(rows_);
        for (size_t r = 0; r < rows_; ++r) out[r] = data_[r * cols_ + c];
        return out;
    }

    std::vector<float>& data() { return data_; }
    const std::vector<float>& data() const { return data_; }

    bool operator==(const Matrix&) const = default;

private:
    size_t rows_ = 0;
    size_t cols_ = 0;
    std::vector<float> data_;
};

// Complex float32 spectrogram (short-time Fourier transform), same layout as Matrix:
// rows = frequency bins, cols = frames, row-major, S(bin, frame).
class ComplexMatrix {
public:
    ComplexMatrix() = default;
    ComplexMatrix(size_t rows, size_t cols) : rows_(rows), cols_(cols), data_(rows * cols) {}

    size_t rows() const { return rows_; }
    size_t cols() const { return cols_; }
    bool empty() const { return data_.empty(); }

    std::complex<float>& operator()(size_t r, size_t c) {
        assert(r < rows_ && c < cols_);
        return data_[r * cols_ + c];
    }
    std::complex<float> operator()(size_t r, size_t c) const {
        assert(r < rows_ && c < cols_);
        return data_[r * cols_ + c];
    }

    std::complex<float>* row(size_t r) { return data_.data() + r * cols_; }
    const std::complex<float>* row(size_t r) const { return data_.data() + r * cols_; }

    std::vector<std::complex<float>>& data() { return data_; }
    const std::vector<std::complex<float>>& data() const { return data_; }

private:
    size_t rows_ = 0;
    size_t cols_ = 0;
    std::vector<std::complex<float>> data_;
};

}  // namespace korvane::dsp
