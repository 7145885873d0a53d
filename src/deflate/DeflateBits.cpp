#include "deflate/DeflateBits.h"

#include <algorithm>
#include <stdexcept>

namespace Vorn::Core::RDPClient::Helpers::Deflate {

namespace {

constexpr int kMaxCodeLengthBits = 7;

uint32_t ReverseBits(uint32_t code, unsigned count) {
    uint32_t reversed = 0;
    for (unsigned i = 0; i < count; ++i, code >>= 1)
        reversed = (reversed << 1) | (code & 1);
    return reversed;
}

// The code lengths of the two trees, run-length coded with the code-length
// alphabet: 16 repeats the previous length 3-6 times, 17 and 18 give runs of
// 3-10 and 11-138 zeros.
template <typename Item>
int RunLengthCode(const uint8_t* lengths, int count, Item* items) {
    int written = 0;
    int i = 0;
    while (i < count) {
        const uint8_t value = lengths[i];
        int run = 1;
        while (i + run < count && lengths[i + run] == value)
            ++run;
        i += run;
        if (value == 0) {
            while (run >= 11) {
                const int r = std::min(run, 138);
                items[written++] = {18, static_cast<uint8_t>(r - 11)};
                run -= r;
            }
            if (run >= 3) {
                items[written++] = {17, static_cast<uint8_t>(run - 3)};
                run = 0;
            }
        } else {
            items[written++] = {value, 0};
            --run;
            while (run >= 3) {
                const int r = std::min(run, 6);
                items[written++] = {16, static_cast<uint8_t>(r - 3)};
                run -= r;
            }
        }
        while (run-- > 0)
            items[written++] = {value, 0};
    }
    return written;
}

constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr std::array<uint8_t, 19> kCodeLengthExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                          0, 0, 0, 0, 0, 0, 2, 3, 7};

} // namespace

void BuildLengths(const uint32_t* frequencies, int symbols, int maxBits, uint8_t* lengths) {
    std::array<uint64_t, kMaxLiteralLengthSymbols> sorted{};
    std::array<uint32_t, kMaxLiteralLengthSymbols> weights{};
    int used = 0;
    for (int s = 0; s < symbols; ++s) {
        lengths[s] = 0;
        if (frequencies[s] != 0)
            sorted[static_cast<size_t>(used++)] =
                (static_cast<uint64_t>(frequencies[s]) << 16) | static_cast<unsigned>(s);
    }
    for (int s = 0; used < 2 && s < symbols; ++s)
        if (frequencies[s] == 0)
            sorted[static_cast<size_t>(used++)] = static_cast<unsigned>(s); // weight 0, sorts first
    std::sort(sorted.begin(), sorted.begin() + used);
    for (int i = 0; i < used; ++i)
        weights[static_cast<size_t>(i)] = static_cast<uint32_t>(sorted[static_cast<size_t>(i)] >> 16);

    // Moffat-Katajainen: weights in ascending order become code lengths.
    uint32_t* a = weights.data();
    const int n = used;
    a[0] += a[1];
    int root = 0;
    int leaf = 2;
    for (int next = 1; next < n - 1; ++next) {
        if (leaf >= n || a[root] < a[leaf]) {
            a[next] = a[root];
            a[root++] = static_cast<uint32_t>(next);
        } else {
            a[next] = a[leaf++];
        }
        if (leaf >= n || (root < next && a[root] < a[leaf])) {
            a[next] += a[root];
            a[root++] = static_cast<uint32_t>(next);
        } else {
            a[next] += a[leaf++];
        }
    }
    a[n - 2] = 0;
    for (int next = n - 3; next >= 0; --next)
        a[next] = a[a[next]] + 1;
    int available = 1;
    int usedNodes = 0;
    uint32_t depth = 0;
    root = n - 2;
    int next = n - 1;
    while (available > 0) {
        while (root >= 0 && a[root] == depth) {
            ++usedNodes;
            --root;
        }
        while (available > usedNodes) {
            a[next--] = depth;
            --available;
        }
        available = 2 * usedNodes;
        ++depth;
        usedNodes = 0;
    }

    // Count the lengths, clamp them to maxBits and mend the Kraft sum.
    std::array<int, 64> counts{};
    for (int i = 0; i < n; ++i)
        ++counts[std::min<size_t>(a[i], counts.size() - 1)];
    for (size_t bits = static_cast<size_t>(maxBits) + 1; bits < counts.size(); ++bits) {
        counts[static_cast<size_t>(maxBits)] += counts[bits];
        counts[bits] = 0;
    }
    uint64_t kraft = 0;
    for (int bits = 1; bits <= maxBits; ++bits)
        kraft += static_cast<uint64_t>(counts[static_cast<size_t>(bits)]) << (maxBits - bits);
    while (kraft > (uint64_t{1} << maxBits)) {
        --counts[static_cast<size_t>(maxBits)];
        for (int bits = maxBits - 1; bits > 0; --bits) {
            if (counts[static_cast<size_t>(bits)] != 0) {
                --counts[static_cast<size_t>(bits)];
                counts[static_cast<size_t>(bits) + 1] += 2;
                break;
            }
        }
        --kraft;
    }
    // The rarest symbols take the longest codes.
    int index = 0;
    for (int bits = maxBits; bits > 0; --bits)
        for (int k = 0; k < counts[static_cast<size_t>(bits)]; ++k)
            lengths[sorted[static_cast<size_t>(index++)] & 0xffff] = static_cast<uint8_t>(bits);
}


void BuildCodes(const uint8_t* lengths, int symbols, uint16_t* codes) {
    std::array<uint32_t, kMaxCodeBits + 2> counts{};
    for (int s = 0; s < symbols; ++s)
        ++counts[lengths[s]];
    counts[0] = 0;
    std::array<uint32_t, kMaxCodeBits + 2> next{};
    uint32_t code = 0;
    for (int bits = 1; bits <= kMaxCodeBits; ++bits) {
        code = (code + counts[static_cast<size_t>(bits) - 1]) << 1;
        next[static_cast<size_t>(bits)] = code;
    }
    for (int s = 0; s < symbols; ++s)
        codes[s] = lengths[s] == 0 ? 0 : static_cast<uint16_t>(ReverseBits(next[lengths[s]]++, lengths[s]));
}

DynamicHeader::DynamicHeader(const uint8_t* literalLengths, int literalCount, const uint8_t* distanceLengths,
                             int distanceCount)
    : literalCount_(literalCount), distanceCount_(distanceCount) {
    if (literalCount < 257 || literalCount > kMaxLiteralLengthSymbols || distanceCount < 1 || distanceCount > 30)
        throw std::logic_error("DynamicHeader: symbol counts out of range");
    // Both trees' lengths are coded as one sequence.
    std::copy(literalLengths, literalLengths + literalCount, all_.begin());
    std::copy(distanceLengths, distanceLengths + distanceCount, all_.begin() + literalCount);
    itemCount_ = RunLengthCode(all_.data(), literalCount + distanceCount, items_.data());
    std::array<uint32_t, 19> itemFrequencies{};
    for (int k = 0; k < itemCount_; ++k)
        ++itemFrequencies[items_[static_cast<size_t>(k)].symbol];
    BuildLengths(itemFrequencies.data(), 19, kMaxCodeLengthBits, itemLengths_.data());
    BuildCodes(itemLengths_.data(), 19, itemCodes_.data());
    while (codeLengthCount_ > 4 &&
           itemLengths_[kCodeLengthOrder[static_cast<size_t>(codeLengthCount_) - 1]] == 0)
        --codeLengthCount_;
    bits_ = 3 + 5 + 5 + 4 + 3 * static_cast<uint64_t>(codeLengthCount_);
    for (int k = 0; k < itemCount_; ++k) {
        const Item item = items_[static_cast<size_t>(k)];
        bits_ += itemLengths_[item.symbol] + kCodeLengthExtraBits[item.symbol];
    }
}

void DynamicHeader::Put(BitWriter& writer, bool final) const {
    writer.Put((final ? 1u : 0u) | (2u << 1), 3); // BFINAL, BTYPE 10
    writer.Put(static_cast<uint32_t>(literalCount_ - 257), 5); // HLIT
    writer.Put(static_cast<uint32_t>(distanceCount_ - 1), 5);  // HDIST
    writer.Put(static_cast<uint32_t>(codeLengthCount_ - 4), 4);
    writer.Flush();
    for (int k = 0; k < codeLengthCount_; ++k) {
        writer.Put(itemLengths_[kCodeLengthOrder[static_cast<size_t>(k)]], 3);
        if (k % 16 == 15)
            writer.Flush();
    }
    writer.Flush();
    for (int k = 0; k < itemCount_; ++k) {
        const Item item = items_[static_cast<size_t>(k)];
        writer.Put(itemCodes_[item.symbol], itemLengths_[item.symbol]);
        writer.Put(item.extra, kCodeLengthExtraBits[item.symbol]);
        writer.Flush();
    }
}

void PutStoredBlock(BitWriter& writer, const uint8_t* data, size_t size, bool final) {
    writer.Put(final ? 1u : 0u, 3); // BFINAL, BTYPE 00
    writer.AlignToByte();
    const uint8_t head[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                             static_cast<uint8_t>(~size), static_cast<uint8_t>(~size >> 8)};
    writer.PutBytes(head, sizeof head);
    if (size > 0)
        writer.PutBytes(data, size);
}

} // namespace Vorn::Core::RDPClient::Helpers::Deflate
