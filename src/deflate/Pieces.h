#pragma once
// Pieces of one stream coded side by side: the PNG writer's bands and the
// reply gzip's pieces are each deflated on a thread of their own and joined
// afterwards; and how many cores there are to run them on.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Vorn::Core::RDPClient::Helpers::Deflate {

// Runs code(0) to code(count - 1), each on a thread of its own, piece 0 on the
// calling thread; when no more threads can be had, the calling thread runs the
// pieces left over. Returns once every piece is done; if any failed, the
// failure of the first such piece is thrown.
void CodePiecesInParallel(size_t count, const std::function<void(size_t)>& code);

// Room for one piece's code, straight from the system: its pages count only
// once written, and all of them go back the moment the buffer does. (Freed
// to the heap, a piece moved into the joined stream would keep its pages,
// and the stream would then take twice its size at its peak.)
class PageBuffer {
public:
    PageBuffer() = default;
    // Throws std::bad_alloc when the space cannot be had.
    explicit PageBuffer(size_t size);
    ~PageBuffer();
    PageBuffer(PageBuffer&& other) noexcept;
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    uint8_t* data() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }
    void reset();

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Asks the system to back the whole 2 MiB stretches of [data, data + size)
// with large pages as they are first written. A few megabytes of code
// written into fresh memory otherwise take a page fault every 4 KiB, which
// costs about as much as coding them.
void PreferLargePages(void* data, size_t size);

// Gives the whole pages inside [data, data + size) back to the system; they
// read as zeros when touched again. For memory written and no longer needed
// inside a larger buffer that is kept.
void ReleasePages(void* data, size_t size);

// The cores this process may really use: the CPUs in its affinity mask
// (taskset, cpusets), capped by a CPU quota of its control group (cgroup v2
// cpu.max or v1 cpu.cfs_quota_us, along the path up to the hierarchy's root),
// rounded up. At least 1. std::thread::hardware_concurrency() sees neither
// and would start more threads than can run, which only adds switching.
int UsableCores();

// The quota part on its own, for a given file system root (tests build a
// small tree): whole cores allowed, or 0 when there is no quota. mountinfo and
// selfCgroup are the texts of /proc/self/mountinfo and /proc/self/cgroup.
int CgroupQuotaCores(const std::string& mountinfo, const std::string& selfCgroup,
                     const std::string& root = std::string());

} // namespace Vorn::Core::RDPClient::Helpers::Deflate
