// A buffer whose last element ends at an inaccessible page, so that a read or write one byte past
// the end faults. The address sanitizer does not see NEON structure loads and stores; this does.
#ifndef ZVT_TESTS_SUPPORT_GUARDED_BUFFER_H
#define ZVT_TESTS_SUPPORT_GUARDED_BUFFER_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zvt_test {

template <class T> class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t n) : n_(n) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t bytes = n * sizeof(T);
        mapped_ = ((bytes + page - 1) / page + 1) * page;
        void* m = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) {
            base_ = nullptr;
            return;
        }
        base_ = static_cast<uint8_t*>(m);
        mprotect(base_ + mapped_ - page, page, PROT_NONE);
        data_ = reinterpret_cast<T*>(base_ + mapped_ - page - bytes);
    }
    GuardedBuffer(const std::vector<T>& v) : GuardedBuffer(v.size()) {
        if (data_ && !v.empty()) std::memcpy(data_, v.data(), v.size() * sizeof(T));
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    ~GuardedBuffer() {
        if (base_) munmap(base_, mapped_);
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::vector<T> vec() const { return std::vector<T>(data_, data_ + n_); }

private:
    size_t n_;
    size_t mapped_ = 0;
    uint8_t* base_ = nullptr;
    T* data_ = nullptr;
};

}  // namespace zvt_test

#endif
