#pragma once
// A buffer of pages any of which can be held back: the next read of a held page stalls the
// reading thread (in the kernel, through userfaultfd) until Release() gives the page back with
// its contents. A test sees by it, without timing, where a long call is while another process
// does something.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace KvDevTest {

class CStalledBuffer {
public:
    // `pages` pages, none held; `fill` gives the value of the byte at each offset.
    CStalledBuffer(size_t pages, const std::function<uint8_t(size_t)>& fill);
    ~CStalledBuffer();
    CStalledBuffer(const CStalledBuffer&) = delete;
    CStalledBuffer& operator=(const CStalledBuffer&) = delete;

    // False where the system offers no userfaultfd (the test skips then).
    bool Usable() const { return uffd_ >= 0; }
    uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }
    size_t PageSize() const { return page_; }
    // Holds a page back; only while no other thread uses it.
    void Hold(size_t page);
    // Waits until a thread reads a held page (its index in *page); false when none does within
    // timeoutMs.
    bool WaitForReader(int timeoutMs, size_t* page = nullptr);
    // Gives the page back: its stalled reader goes on.
    void Release(size_t page);

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t page_ = 0;
    int uffd_ = -1;
    std::vector<std::vector<uint8_t>> held_;  // contents of held pages; empty when not held
};

}  // namespace KvDevTest
