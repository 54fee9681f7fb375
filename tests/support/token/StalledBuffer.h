#pragma once
// A buffer whose last page is held back: the first read of it stalls the reading thread (in the
// kernel, through userfaultfd) until Release() fills it in. A test sees by it, without timing,
// that a long call is still inside its work while another process does something.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace KvDevTest {

class CStalledBuffer {
public:
    // `pages` pages; `fill` gives the value of the byte at each offset.
    CStalledBuffer(size_t pages, const std::function<uint8_t(size_t)>& fill);
    ~CStalledBuffer();
    CStalledBuffer(const CStalledBuffer&) = delete;
    CStalledBuffer& operator=(const CStalledBuffer&) = delete;

    // False where the system offers no userfaultfd (the test skips then).
    bool Usable() const { return uffd_ >= 0; }
    uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }
    // Waits until a thread reads the held-back page; false when none does within timeoutMs.
    bool WaitForReader(int timeoutMs);
    // Fills the page in: the stalled reader goes on, later reads do not stall.
    void Release();

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t page_ = 0;
    int uffd_ = -1;
    uint8_t* staged_ = nullptr;  // the held-back page's contents
};

}  // namespace KvDevTest
