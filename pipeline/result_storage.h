// The fit's two n×r results, G and Z, are as large as everything else together:
// a host can provide their storage, so that the fit writes them where the host
// returns them from, with no copy. Without a host's storage a result keeps its
// own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvara::pipeline {

enum class ResultName { G, Z };

class ResultStorage {
public:
    // Room for rows×cols doubles, all zero, valid until the host takes or frees
    // it after the fit; null when the host cannot provide it.
    virtual double* provide(ResultName name, std::int64_t rows, std::int64_t cols) = 0;
    // The result keeps only its first `cols` columns (column-major: in place).
    virtual void shrink(ResultName name, std::int64_t cols) = 0;

protected:
    ~ResultStorage() = default;
};

// A result's doubles, in a host's storage or its own; read and written as a
// vector's. A copy is always its own storage.
class ResultArray {
public:
    ResultArray() = default;
    ResultArray(const ResultArray& other) : own_(other.begin(), other.end()) { point(own_); }
    ResultArray& operator=(const ResultArray& other) {
        if (this != &other) {
            std::vector<double> copy(other.begin(), other.end());
            own_.swap(copy);
            point(own_);
        }
        return *this;
    }
    ResultArray(ResultArray&& other) noexcept { take(other); }
    ResultArray& operator=(ResultArray&& other) noexcept {
        if (this != &other) take(other);
        return *this;
    }
    ResultArray& operator=(std::vector<double> values) {
        own_ = std::move(values);
        point(own_);
        return *this;
    }

    // rows×cols zeros in the host's storage (own storage is assigned as a
    // vector). False when the host could not provide it.
    bool allocate(ResultStorage& storage, ResultName name, std::int64_t rows, std::int64_t cols) {
        std::vector<double>().swap(own_);
        storage_ = &storage;
        name_ = name;
        data_ = storage.provide(name, rows, cols);
        size_ = data_ != nullptr ? static_cast<std::size_t>(rows * cols) : 0;
        return data_ != nullptr;
    }

    // Keeps the first `cols` columns of `rows`-row storage.
    void keepColumns(std::int64_t rows, std::int64_t cols) {
        size_ = static_cast<std::size_t>(rows * cols);
        if (storage_ != nullptr)
            storage_->shrink(name_, cols);
        else
            own_.resize(size_);
    }

    std::vector<double> values() const { return std::vector<double>(begin(), end()); }
    double* data() { return data_; }
    const double* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    double& operator[](std::size_t k) { return data_[k]; }
    const double& operator[](std::size_t k) const { return data_[k]; }
    double* begin() { return data_; }
    double* end() { return data_ + size_; }
    const double* begin() const { return data_; }
    const double* end() const { return data_ + size_; }

private:
    void point(std::vector<double>& values) {
        storage_ = nullptr;
        data_ = values.data();
        size_ = values.size();
    }
    void take(ResultArray& other) {
        const bool owned = other.data_ == other.own_.data();
        own_ = std::move(other.own_);
        storage_ = other.storage_;
        name_ = other.name_;
        data_ = owned ? own_.data() : other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
        other.storage_ = nullptr;
    }

    std::vector<double> own_;
    ResultStorage* storage_ = nullptr;
    ResultName name_ = ResultName::G;
    double* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace kelvara::pipeline
