#include "imaging/PngRowFilters.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using Vorn::Core::RDPClient::Helpers::FilterPngRow;
using Vorn::Core::RDPClient::Helpers::PngFilter;
using Vorn::Core::RDPClient::Helpers::detail::FilterIsa;
using Vorn::Core::RDPClient::Helpers::detail::FilterIsaAvailable;
using Vorn::Core::RDPClient::Helpers::detail::FilterPngRowWith;

namespace {

// The filters written the plain way, straight from the PNG definition.
std::vector<uint8_t> Reference(PngFilter filter, const std::vector<uint8_t>& cur, const std::vector<uint8_t>& prev,
                               int bpp) {
    const size_t n = cur.size();
    std::vector<uint8_t> out(n + 1);
    out[0] = filter == PngFilter::Auto ? 0 : static_cast<uint8_t>(filter);
    for (size_t i = 0; i < n; ++i) {
        const int x = cur[i];
        const int a = i >= size_t(bpp) ? cur[i - bpp] : 0;
        const int b = prev[i];
        const int c = i >= size_t(bpp) ? prev[i - bpp] : 0;
        int predictor = 0;
        switch (filter) {
        case PngFilter::Auto:
        case PngFilter::None: predictor = 0; break;
        case PngFilter::Sub: predictor = a; break;
        case PngFilter::Up: predictor = b; break;
        case PngFilter::Average: predictor = (a + b) / 2; break;
        case PngFilter::Paeth: {
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            break;
        }
        }
        out[i + 1] = static_cast<uint8_t>(x - predictor);
    }
    return out;
}

const PngFilter kFilters[] = {PngFilter::Auto, PngFilter::None, PngFilter::Sub,
                              PngFilter::Up,   PngFilter::Average, PngFilter::Paeth};
const int kBpps[] = {1, 2, 3, 4, 6, 8};

std::vector<FilterIsa> Isas() {
    std::vector<FilterIsa> isas;
    for (FilterIsa isa : {FilterIsa::Scalar, FilterIsa::Avx2, FilterIsa::Avx512})
        if (FilterIsaAvailable(isa))
            isas.push_back(isa);
    return isas;
}

const char* Name(FilterIsa isa) {
    return isa == FilterIsa::Scalar ? "scalar" : isa == FilterIsa::Avx2 ? "AVX2" : "AVX-512";
}

std::vector<size_t> Lengths(int bpp) {
    std::vector<size_t> lengths = {0, 1, 2, size_t(bpp) - 1, size_t(bpp), 1000, 4097};
    for (size_t centre : {16, 32, 64, 128})
        for (size_t n = centre - 1; n <= centre + 1; ++n)
            lengths.push_back(n);
    return lengths;
}

// Row pairs: random bytes, and bytes from {0x00, 0x01, 0xFE, 0xFF} only, which
// bring Paeth's ties (equal distances), its largest distances, and odd sums
// for Average's floor; plus the two extremes against each other.
struct Rows {
    const char* kind;
    std::vector<uint8_t> cur, prev;
};

std::vector<Rows> MakeRows(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Rows> rows;
    Rows noise{"random", std::vector<uint8_t>(n), std::vector<uint8_t>(n)};
    Rows edges{"edge values", std::vector<uint8_t>(n), std::vector<uint8_t>(n)};
    Rows stripes{"0x00/0xFF stripes", std::vector<uint8_t>(n), std::vector<uint8_t>(n)};
    static const uint8_t edge[] = {0x00, 0x01, 0xFE, 0xFF};
    for (size_t i = 0; i < n; ++i) {
        noise.cur[i] = static_cast<uint8_t>(random());
        noise.prev[i] = static_cast<uint8_t>(random());
        edges.cur[i] = edge[random() % 4];
        edges.prev[i] = edge[random() % 4];
        stripes.cur[i] = (i / 3) % 2 ? 0xFF : 0x00;
        stripes.prev[i] = (i / 5) % 2 ? 0x00 : 0xFF;
    }
    rows.push_back(std::move(noise));
    rows.push_back(std::move(edges));
    rows.push_back(std::move(stripes));
    return rows;
}

TEST(PngRowFilters, EveryVersionMatchesTheReference) {
    const std::vector<FilterIsa> isas = Isas();
    // This machine is expected to have all three; a CPU without them still
    // tests what it has.
    ASSERT_FALSE(isas.empty());
    for (int bpp : kBpps)
        for (size_t n : Lengths(bpp))
            for (const Rows& rows : MakeRows(n, static_cast<unsigned>(n * 8 + bpp)))
                for (PngFilter filter : kFilters) {
                    const std::vector<uint8_t> expected = Reference(filter, rows.cur, rows.prev, bpp);
                    for (FilterIsa isa : isas) {
                        // Canary past the end: nothing beyond out[n] is written.
                        std::vector<uint8_t> out(n + 2, 0xA5);
                        FilterPngRowWith(isa, filter, rows.cur.data(), rows.prev.data(), n, bpp, out.data());
                        ASSERT_EQ(out.back(), 0xA5) << Name(isa) << " wrote past the row";
                        out.pop_back();
                        ASSERT_EQ(out, expected) << Name(isa) << ", filter " << static_cast<int>(filter)
                                                 << ", bpp " << bpp << ", n " << n << ", " << rows.kind;
                    }
                }
}

TEST(PngRowFilters, DefaultEntryMatchesTheReference) {
    const std::vector<Rows> rows = MakeRows(5760, 7);
    for (PngFilter filter : kFilters) {
        std::vector<uint8_t> out(5761);
        FilterPngRow(filter, rows[0].cur.data(), rows[0].prev.data(), 5760, 3, out.data());
        EXPECT_EQ(out, Reference(filter, rows[0].cur, rows[0].prev, 3)) << static_cast<int>(filter);
    }
}

// Rows that end where a page ends, the next page inaccessible: a read past
// cur[n - 1] or prev[n - 1], or a write past out[n], faults.
class GuardedRow {
public:
    GuardedRow() : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
        base_ = static_cast<uint8_t*>(
            mmap(nullptr, 2 * kRowPages * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        if (mprotect(base_ + kRowPages * page_, kRowPages * page_, PROT_NONE) != 0)
            throw std::runtime_error("mprotect failed");
    }
    ~GuardedRow() { munmap(base_, 2 * kRowPages * page_); }
    GuardedRow(const GuardedRow&) = delete;
    GuardedRow& operator=(const GuardedRow&) = delete;

    size_t Capacity() const { return kRowPages * page_; }
    // n bytes (n <= Capacity()) ending at the guard.
    uint8_t* EndingAtGuard(size_t n) { return base_ + kRowPages * page_ - n; }

private:
    static constexpr size_t kRowPages = 2;
    size_t page_;
    uint8_t* base_;
};

TEST(PngRowFilters, ReadsAndWritesNothingPastTheRow) {
    GuardedRow cur, prev, out;
    for (FilterIsa isa : Isas())
        for (int bpp : kBpps)
            for (size_t n : Lengths(bpp)) {
                if (n + 1 > out.Capacity())
                    continue;
                const std::vector<Rows> rows = MakeRows(n, 3);
                uint8_t* c = cur.EndingAtGuard(n);
                uint8_t* p = prev.EndingAtGuard(n);
                uint8_t* o = out.EndingAtGuard(n + 1);
                std::copy(rows[0].cur.begin(), rows[0].cur.end(), c);
                std::copy(rows[0].prev.begin(), rows[0].prev.end(), p);
                for (PngFilter filter : kFilters) {
                    FilterPngRowWith(isa, filter, c, p, n, bpp, o);
                    ASSERT_EQ(std::vector<uint8_t>(o, o + n + 1), Reference(filter, rows[0].cur, rows[0].prev, bpp))
                        << Name(isa) << ", filter " << static_cast<int>(filter) << ", bpp " << bpp << ", n " << n;
                }
            }
}

TEST(PngRowFilters, RejectsBadArgumentsWithoutWriting) {
    std::vector<uint8_t> row(64, 9), above(64, 3), out(65, 0xA5);
    const std::vector<uint8_t> untouched = out;
    struct Case {
        const char* what;
        PngFilter filter;
        const uint8_t* cur;
        const uint8_t* prev;
        size_t n;
        int bpp;
        uint8_t* out;
    };
    const Case cases[] = {
        {"bpp 0", PngFilter::Sub, row.data(), above.data(), 64, 0, out.data()},
        {"bpp 9", PngFilter::Paeth, row.data(), above.data(), 64, 9, out.data()},
        {"negative bpp", PngFilter::None, row.data(), above.data(), 64, -3, out.data()},
        {"filter 5", static_cast<PngFilter>(5), row.data(), above.data(), 64, 3, out.data()},
        {"filter -2", static_cast<PngFilter>(-2), row.data(), above.data(), 64, 3, out.data()},
        {"null row", PngFilter::Up, nullptr, above.data(), 64, 3, out.data()},
        {"null row above", PngFilter::Up, row.data(), nullptr, 64, 3, out.data()},
        {"out inside cur", PngFilter::Sub, out.data(), above.data(), 64, 3, out.data() + 1},
        {"out ends on prev's first byte", PngFilter::Up, row.data(), out.data() + 32, 32, 3, out.data()},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(FilterPngRow(c.filter, c.cur, c.prev, c.n, c.bpp, c.out), std::invalid_argument) << c.what;
        EXPECT_EQ(out, untouched) << c.what;
    }
    // Rows side by side in one buffer, touching but not overlapping, are fine.
    std::vector<uint8_t> joint(64 + 64 + 65, 1);
    EXPECT_NO_THROW(FilterPngRow(PngFilter::Up, joint.data(), joint.data() + 64, 64, 3, joint.data() + 128));
    EXPECT_NO_THROW(FilterPngRow(PngFilter::Up, joint.data() + 65, joint.data() + 129, 64, 3, joint.data()));
}

} // namespace
