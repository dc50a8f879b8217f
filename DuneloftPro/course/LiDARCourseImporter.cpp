#include "DuneloftPro/course/LiDARCourseImporter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/core/AtomicFile.h"
#include "platform/core/DomainError.h"
#include "platform/core/FileReader.h"
#include "platform/core/Log.h"
#include "platform/core/SystemResources.h"
#include "platform/core/Utf8Text.h"

namespace LiDARCourseImporter {
namespace {

constexpr float kDefaultCellSize = 5.0f;
constexpr float kDefaultNoData = -9999.0f;
// A projection file is a line or two of text.
constexpr size_t kMaxPrjBytes = size_t{1} << 20;

[[noreturn]] void headerError() { throw DomainError("DuneloftPro", 401, "Invalid ASCII LiDAR DEM header."); }

// ASCII white space: blank, tab, line feed, carriage return, vertical tab, form feed.
constexpr std::array<bool, 256> kSpaceTable = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\r', '\v', '\f'}) t[c] = true;
    return t;
}();

inline bool isSpace(char c) { return kSpaceTable[static_cast<unsigned char>(c)]; }

// A double as the nearest float, saturating to infinity instead of overflowing the conversion.
float narrow(double d) {
    if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// Value of a decimal that does not fit a float: infinity when its exponent is positive, else zero.
float outOfRangeValue(std::string_view token) {
    double d = 0;
    auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), d);
    if (ec == std::errc()) return narrow(d);
    const bool negative = !token.empty() && token.front() == '-';
    const size_t e = token.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < token.size() && token[e + 1] == '-';
    if (tiny) return negative ? -0.0f : 0.0f;
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
}

// Reads a whole token as a float (decimal, "inf", "nan", optional sign). False when it is not one.
bool parseFloatToken(std::string_view token, float& out) {
    const char* first = token.data();
    const char* last = first + token.size();
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-') return false;
    }
    auto [p, ec] = std::from_chars(first, last, out);
    if (p != last || first == last) return false;
    if (ec == std::errc::result_out_of_range) {
        out = outOfRangeValue(std::string_view(first, static_cast<size_t>(last - first)));
        return true;
    }
    return ec == std::errc();
}

// Reads a whole token as a decimal integer (optional sign). False when it is not one or does not fit.
bool parseIntToken(std::string_view token, long long& out) {
    const char* first = token.data();
    const char* last = first + token.size();
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-') return false;
    }
    auto [p, ec] = std::from_chars(first, last, out);
    return ec == std::errc() && p == last && first != last;
}

bool equalsLower(std::string_view token, std::string_view lowerKey) {
    if (token.size() != lowerKey.size()) return false;
    for (size_t i = 0; i < token.size(); ++i) {
        char c = token[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerKey[i]) return false;
    }
    return true;
}

// The first two whitespace-separated tokens of a line and whether there are at least two.
struct HeaderLine {
    std::string_view key;
    std::string_view value;
    bool hasTwoTokens = false;
};

HeaderLine splitHeaderLine(std::string_view line) {
    HeaderLine out;
    size_t i = 0;
    std::string_view tokens[2];
    int found = 0;
    while (found < 2) {
        while (i < line.size() && isSpace(line[i])) ++i;
        if (i == line.size()) break;
        const size_t start = i;
        while (i < line.size() && !isSpace(line[i])) ++i;
        tokens[found++] = line.substr(start, i - start);
    }
    out.key = tokens[0];
    out.value = tokens[1];
    out.hasTwoTokens = found == 2;
    return out;
}

// Below this much data text one thread parses: starting threads would cost more than it saves.
constexpr size_t kParallelMinBytes = size_t{4} << 20;
constexpr unsigned kMaxThreads = 64;
// How often a parsing thread tells its progress.
constexpr size_t kProgressStepBytes = size_t{8} << 20;
// The first pass checks and counts text in chunks of about this size, that stay in the cache
// between the two.
constexpr size_t kCheckChunkBytes = size_t{256} << 10;

// Share of the progress bar for each stage of an import.
constexpr float kReadShare = 0.2f;
constexpr float kCheckShare = 0.1f;
constexpr float kParseShare = 1.0f - kReadShare - kCheckShare;

constexpr const char* kComponent = "LiDARCourseImporter";

[[noreturn]] void tooLargeError(long long cols, long long rows) {
    throw DomainError("DuneloftPro", 402,
                      "The elevation grid is " + std::to_string(cols) + " x " + std::to_string(rows) +
                          " cells, more than the " + std::to_string(kMaxCells) + " cells that can be imported.");
}

// [begin, end) split into at most `pieces` spans that end at line ends, in order.
std::vector<std::pair<size_t, size_t>> splitAtLineEnds(std::string_view text, size_t begin, size_t pieces) {
    std::vector<std::pair<size_t, size_t>> spans;
    const size_t end = text.size();
    size_t from = begin;
    for (size_t k = 1; k <= pieces && from < end; ++k) {
        size_t to = end;
        if (k < pieces) {
            const size_t target = begin + static_cast<size_t>((static_cast<unsigned __int128>(end - begin) * k) / pieces);
            if (target <= from) continue;
            const void* nl = std::memchr(text.data() + target, '\n', end - target);
            to = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1 : end;
        }
        spans.emplace_back(from, to);
        from = to;
    }
    return spans;
}

// Runs work(i) for every i < n side by side, the first on the caller's thread. Work whose thread
// the system refuses runs on the caller's thread after its own: fewer threads, the same result.
void runEach(size_t n, const std::function<void(size_t)>& work, const ThreadStarter& starter) {
    if (n == 0) return;
    std::vector<std::exception_ptr> failures(n);
    auto guarded = [&](size_t i) {
        try {
            work(i);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(n - 1);
    std::vector<size_t> onCaller;
    for (size_t i = 1; i < n; ++i) {
        // After one refusal the rest are not asked for: the system is out of threads.
        std::optional<std::thread> t;
        if (onCaller.empty()) {
            try {
                t = Threads::tryStart(starter, [&guarded, i] { guarded(i); }, kComponent);
            } catch (const std::exception& e) {  // out of memory for the thread's state, say
                Log::warning(kComponent, std::string("Could not start a thread: ") + e.what());
            }
        }
        if (t) {
            threads.push_back(std::move(*t));
        } else {
            onCaller.push_back(i);
        }
    }
    guarded(0);
    for (size_t i : onCaller) guarded(i);
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& f : failures) {
        if (f) std::rethrow_exception(f);
    }
}

unsigned threadsFor(size_t bytes, unsigned requested) {
    if (requested != 0) return std::min(requested, kMaxThreads);
    if (bytes < kParallelMinBytes) return 1;
    // The cores this process may run on (a container's or taskset's share), not the machine's.
    const unsigned cores = SystemResources::usableCores();
    return static_cast<unsigned>(std::min<size_t>({cores, kMaxThreads, bytes / (kParallelMinBytes / 4)}));
}

inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

constexpr uint64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
constexpr double kNegativePowersOfTen[] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8};

// m / 10^decimals as the nearest float, for m <= 2^24 and at most 8 decimals. The double product
// is within 2^-52 of the quotient, while a quotient that is not a float lies at least 2^-50 (relative)
// from every point halfway between floats; so rounding the product to a float gives the
// correctly rounded quotient, as std::from_chars does (checked for every such m and count).
[[gnu::always_inline]] inline float scaledDecimal(uint64_t m, size_t decimals) {
    if (decimals == 0) return static_cast<float>(m);
    return static_cast<float>(static_cast<double>(m) * kNegativePowersOfTen[decimals]);
}

// The common token, [-]digits[.digits], read without a general conversion: an integer m <= 2^24
// of digits with at most 8 decimals (scaledDecimal). False sends the token to the general reader
// (more digits, an exponent, "nan", a sign, junk). `Unbounded` when at least 32 bytes follow s.
template <bool Unbounded>
[[gnu::always_inline]] inline bool readPlainDecimal(const char* s, const char* end, const char*& after, float& v) {
    auto more = [&](const char* q) { return Unbounded || q != end; };
    const bool negative = *s == '-';
    const char* q = s + (negative ? 1 : 0);
    const char* const intStart = q;
    // At most 8 integer digits and 8 decimals: 16 digits fit 64 bits, and m is checked below.
    uint64_t wide = 0;
    while (more(q) && isDigit(*q) && q - intStart < 8) wide = wide * 10 + static_cast<unsigned>(*q++ - '0');
    if (q == intStart) return false;
    size_t decimals = 0;
    if (more(q) && *q == '.') {
        const char* const fracStart = ++q;
        while (more(q) && isDigit(*q) && q - fracStart < 8) wide = wide * 10 + static_cast<unsigned>(*q++ - '0');
        decimals = static_cast<size_t>(q - fracStart);
        if (decimals == 0) return false;
    }
    if ((more(q) && !isSpace(*q)) || wide > (uint64_t{1} << 24)) return false;
    const float f = scaledDecimal(wide, decimals);
    v = negative ? -f : f;
    after = q;
    return true;
}

// Eight bytes from p, the first in the lowest byte.
[[gnu::always_inline]] inline uint64_t load8(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// How many of the eight bytes of `word` (lowest first) are decimal digits before the first that
// is not, and their value.
[[gnu::always_inline]] inline unsigned leadingDigits(uint64_t word, uint64_t& value) {
    const uint64_t x = word - 0x3030303030303030ULL;
    // The top bit of a byte is set when the byte is not '0'..'9'.
    const uint64_t notDigit = (x | (x + 0x7676767676767676ULL)) & 0x8080808080808080ULL;
    const unsigned n = notDigit == 0 ? 8u : static_cast<unsigned>(__builtin_ctzll(notDigit)) / 8u;
    if (n == 0) {
        value = 0;
        return 0;
    }
    // The digits moved to the top, zeros (leading zero digits) below them, then summed in pairs,
    // fours and eights.
    uint64_t v = x << (8 * (8 - n));
    v = (v * 10) + (v >> 8);
    v = (((v & 0x000000FF000000FFULL) * 0x000F424000000064ULL) +
         (((v >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >> 32;
    value = v;
    return n;
}

// The top bit of each byte of `word` that is not a digit, each byte judged on its own (no carry
// from one byte reaches the next).
[[gnu::always_inline]] inline uint64_t nonDigitBits(uint64_t word) {
    constexpr uint64_t kTop = 0x8080808080808080ULL;
    const uint64_t low7 = word & ~kTop;
    const uint64_t atLeast0 = low7 + 0x5050505050505050ULL;   // top bit: byte >= '0'
    const uint64_t above9 = low7 + 0x4646464646464646ULL;     // top bit: byte > '9'
    return ~(atLeast0 & ~above9 & ~word) & kTop;
}

// The value of the n (1..8) digits in the lowest n bytes of x (bytes minus '0'), the first
// digit lowest: moved to the top with zero digits below, then summed in pairs, fours and eights.
[[gnu::always_inline]] inline uint64_t digitsValue(uint64_t x, unsigned n) {
    uint64_t v = x << (8 * (8 - n));
    v = (v * 10) + (v >> 8);
    return (((v & 0x000000FF000000FFULL) * 0x000F424000000064ULL) +
            (((v >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >> 32;
}

// Where a token [-]digits[.digits] that starts at s and fits in the eight bytes after its sign
// ends, with its digits as one number and its count of decimals; nullptr for any other token.
// At least 32 bytes follow s.
[[gnu::always_inline]] inline const char* plainDecimalInWord(const char* s, uint64_t& m, unsigned& decimals) {
    const char* q = s + (*s == '-' ? 1 : 0);
    const uint64_t word = load8(q);
    const uint64_t x = word ^ 0x3030303030303030ULL;  // digits' values, byte by byte
    const uint64_t nonDigit = nonDigitBits(word);
    if (nonDigit == 0) return nullptr;
    const unsigned intDigits = static_cast<unsigned>(__builtin_ctzll(nonDigit)) / 8;
    if (intDigits == 0) return nullptr;
    if (q[intDigits] != '.') {
        m = digitsValue(x, intDigits);
        decimals = 0;
        return q + intDigits;
    }
    const uint64_t beyond = nonDigit & (nonDigit - 1);  // the bytes after the point
    if (beyond == 0) return nullptr;
    const unsigned end = static_cast<unsigned>(__builtin_ctzll(beyond)) / 8;
    decimals = end - intDigits - 1;
    if (decimals == 0) return nullptr;
    // The point taken out: the decimals moved down one byte onto it.
    const uint64_t low = (uint64_t{1} << (8 * intDigits)) - 1;
    m = digitsValue((x & low) | ((x >> 8) & ~low), end - 1);
    return q + end;
}

// readPlainDecimal with eight bytes at a time, where at least 32 bytes follow s.
[[gnu::always_inline]] inline bool readPlainDecimalWide(const char* s, const char*& after, float& v) {
    const bool negative = *s == '-';
    {
        uint64_t m;
        unsigned decimals;
        if (const char* q = plainDecimalInWord(s, m, decimals)) {
            if (!isSpace(*q)) return false;
            const float f = scaledDecimal(m, decimals);  // at most 7 digits: m < 2^24
            v = negative ? -f : f;
            after = q;
            return true;
        }
    }
    const char* q = s + (negative ? 1 : 0);
    uint64_t whole;
    const unsigned intDigits = leadingDigits(load8(q), whole);
    if (intDigits == 0 || intDigits == 8) return false;  // longer integers go the general way
    q += intDigits;
    uint64_t m = whole;
    unsigned decimals = 0;
    if (*q == '.') {
        uint64_t fraction;
        decimals = leadingDigits(load8(q + 1), fraction);
        if (decimals == 0 || decimals == 8) return false;
        q += 1 + decimals;
        m = whole * kPowersOfTen[decimals] + fraction;
    }
    if (!isSpace(*q) || m > (uint64_t{1} << 24)) return false;
    const float f = scaledDecimal(m, decimals);
    v = negative ? -f : f;
    after = q;
    return true;
}

// Any other token, read with std::from_chars; moves p past it. True with the value (out of
// range, "nan" and "inf" as 0) when the whole token is a number.
[[gnu::noinline]] bool readOtherToken(const char*& p, const char* const end, float& v) {
    const char* first = p;
    if (*first == '+' && first + 1 != end && first[1] != '-') ++first;
    auto [q, ec] = std::from_chars(first, end, v);
    if (q != first && (q == end || isSpace(*q)) && (ec == std::errc() || ec == std::errc::result_out_of_range)) {
        if (ec != std::errc() || !std::isfinite(v)) v = 0.0f;
        p = q;
        return true;
    }
    while (p != end && !isSpace(*p)) ++p;  // not a number: skipped
    return false;
}

// Reads the token that starts at p (not white space) and moves p past it. True with the value
// when the whole token is a number.
[[gnu::always_inline]] inline bool readValue(const char*& p, const char* const end, float& v) {
    const char* after;
    if (end - p >= 32 ? readPlainDecimalWide(p, after, v) : readPlainDecimal<false>(p, end, after, v)) {
        p = after;
        return true;
    }
    return readOtherToken(p, end, v);
}

// What one stretch of data text held.
struct alignas(64) SpanTally {  // one cache line each: threads fill neighbouring tallies
    size_t values = 0;   // values read (stored, when storing)
    size_t skipped = 0;  // tokens that are not numbers
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    const char* stop = nullptr;  // where reading stopped
};

using Advance = std::function<void(size_t bytes)>;

// Bit i set when p[i] is white space, for the 64 bytes from p.
inline uint64_t whitespaceMask(const char* p);

// How many tokens (runs of bytes other than white space) start in [p, end), which starts a line.
size_t countTokens(const char* p, const char* const end) {
    size_t n = 0;
    uint64_t previousIsSpace = 1;
    for (; end - p >= 64; p += 64) {
        const uint64_t space = whitespaceMask(p);
        n += static_cast<size_t>(__builtin_popcountll(~space & ((space << 1) | previousIsSpace)));
        previousIsSpace = space >> 63;
    }
    for (; p != end; ++p) {
        const bool space = isSpace(*p);
        if (!space && previousIsSpace) ++n;
        previousIsSpace = space;
    }
    return n;
}

// Bit i set when p[i] is white space, for the 64 bytes from p.
inline uint64_t whitespaceMask(const char* p) {
    uint64_t mask = 0;
#if defined(__SSE2__)
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i four = _mm_set1_epi8(4);
    for (int k = 0; k < 4; ++k) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        // Tab, line feed, vertical tab, form feed and carriage return are 9..13.
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(_mm_sub_epi8(c, tab), four), four);
        const __m128i space = _mm_or_si128(_mm_cmpeq_epi8(c, blank), control);
        mask |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(space))} << (16 * k);
    }
#else
    for (int i = 0; i < 64; ++i) mask |= uint64_t{isSpace(p[i])} << i;
#endif
    return mask;
}

// Turns no-data values in [out, out + n) into 0 and takes their range (lo and hi start at the
// infinities) as a scan in order would (v < lo ? v : lo): where the smallest or largest is zero,
// its sign is that of the first zero.
void finishValues(float* out, size_t n, float noData, float& lo, float& hi) {
    size_t i = 0;
#if defined(__SSE2__)
    if (n >= 4) {
        const __m128i signBit = _mm_set1_epi32(0x7FFFFFFF);
        const __m128 magnitude = _mm_castsi128_ps(signBit);
        const __m128 nd = _mm_set1_ps(noData), half = _mm_set1_ps(0.5f);
        __m128 vlo = _mm_set1_ps(lo), vhi = _mm_set1_ps(hi);
        for (; i + 4 <= n; i += 4) {
            __m128 v = _mm_loadu_ps(out + i);
            const __m128 near = _mm_cmplt_ps(_mm_and_ps(_mm_sub_ps(v, nd), magnitude), half);
            v = _mm_andnot_ps(near, v);
            _mm_storeu_ps(out + i, v);
            vlo = _mm_min_ps(vlo, v);
            vhi = _mm_max_ps(vhi, v);
        }
        float l[4], h[4];
        _mm_storeu_ps(l, vlo);
        _mm_storeu_ps(h, vhi);
        for (int k = 0; k < 4; ++k) {
            lo = l[k] < lo ? l[k] : lo;
            hi = h[k] > hi ? h[k] : hi;
        }
    }
#endif
    for (; i < n; ++i) {
        float v = out[i];
        if (std::fabs(v - noData) < 0.5f) v = 0.0f;
        out[i] = v;
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    if (lo == 0.0f || hi == 0.0f) {
        float first = 0.0f;
        for (size_t k = 0; k < n; ++k) {
            if (out[k] == 0.0f) {
                first = out[k];
                break;
            }
        }
        if (lo == 0.0f) lo = first;
        if (hi == 0.0f) hi = first;
    }
}

// Reads the values of [p, end) in order until `cap` are read. With `out`, stores them there and
// keeps their range; without, only counts them. `p` starts a line.
template <bool Store>
void readSpan(const char* p, const char* const end, float noData, size_t cap, float* out, SpanTally& tally,
              const Advance& advanced) {
    size_t n = 0, skipped = 0;
    float lo = tally.lo, hi = tally.hi;
    const char* reported = p;
    const char* resume = p;  // the end of the last token read
    // Stores a value read (no data and the range are settled afterwards, in one pass).
    const auto take = [&](float v) {
        if constexpr (Store) out[n] = v;
        ++n;
    };
    // Blocks of 64 bytes: token starts come from a mask of white space, so reading one token does
    // not wait on finding the end of the one before. A token read from a block may run 32 bytes
    // on, and more through the general reader, which is bounded by `end`.
    uint64_t previousIsSpace = 1;  // a line starts here
    while (n < cap && end - p >= 64 + 32) {
        const uint64_t space = whitespaceMask(p);
        uint64_t starts = ~space & ((space << 1) | previousIsSpace);
        previousIsSpace = space >> 63;
        while (starts != 0) {
            const char* token = p + __builtin_ctzll(starts);
            starts &= starts - 1;
            float v = 0.0f;
            const char* after;
            bool plain;
            if constexpr (Store) {
                plain = readPlainDecimalWide(token, after, v);
            } else {
                // Counting needs only the form: every [-]digits[.digits] token is a number.
                uint64_t m;
                unsigned decimals;
                after = plainDecimalInWord(token, m, decimals);
                plain = after != nullptr && isSpace(*after);
            }
            if (plain) {
                take(v);
            } else if (after = token; readOtherToken(after, end, v)) {
                take(v);
            } else {
                ++skipped;
            }
            resume = after;
            if (n == cap) break;
        }
        p += 64;
        if (advanced && static_cast<size_t>(p - reported) >= kProgressStepBytes) {
            advanced(static_cast<size_t>(p - reported));
            reported = p;
        }
    }
    // The rest byte by byte, from the end of the last token (which may reach past the blocks).
    if (resume > p || n == cap) p = resume;
    while (n < cap) {
        while (p != end && isSpace(*p)) ++p;
        if (p == end) break;
        float v;
        if (readValue(p, end, v)) {
            take(v);
        } else {
            ++skipped;
        }
    }
    if constexpr (Store) finishValues(out, n, noData, lo, hi);
    if (advanced && p > reported) advanced(static_cast<size_t>(p - reported));
    tally.values = n;
    tally.skipped = skipped;
    tally.lo = lo;
    tally.hi = hi;
    tally.stop = p;
}

struct Header {
    long long cols = 0;
    long long rows = 0;
    float cellSize = kDefaultCellSize;
    float noData = kDefaultNoData;
    size_t dataStart = 0;  // offset of the first data line
    bool valid = false;
    std::exception_ptr problem;  // why it is not valid
};

// Header: key-value lines until the first line whose first token is no header key.
Header readHeader(std::string_view text) {
    Header header;
    float cellSize = kDefaultCellSize;
    bool cellSizeGiven = false;
    // GDAL writes "dx" and "dy" instead of "cellsize" when it cannot call the cells square.
    std::optional<float> dx, dy;
    bool dxSeen = false, dySeen = false;
    size_t pos = 0;
    header.dataStart = text.size();
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        const size_t lineStart = pos;
        pos = end + 1;
        const HeaderLine h = splitHeaderLine(line);
        if (!h.hasTwoTokens) continue;
        if (equalsLower(h.key, "ncols")) {
            if (!parseIntToken(h.value, header.cols)) header.cols = 0;
        } else if (equalsLower(h.key, "nrows")) {
            if (!parseIntToken(h.value, header.rows)) header.rows = 0;
        } else if (equalsLower(h.key, "cellsize")) {
            if (!parseFloatToken(h.value, cellSize)) cellSize = kDefaultCellSize;
            cellSizeGiven = true;
        } else if (equalsLower(h.key, "dx") || equalsLower(h.key, "dy")) {
            float v;
            std::optional<float>& slot = equalsLower(h.key, "dx") ? dx : dy;
            (equalsLower(h.key, "dx") ? dxSeen : dySeen) = true;
            slot = parseFloatToken(h.value, v) ? std::optional<float>(v) : std::nullopt;
        } else if (equalsLower(h.key, "nodata_value")) {
            if (!parseFloatToken(h.value, header.noData)) header.noData = kDefaultNoData;
        } else if (equalsLower(h.key, "xllcorner") || equalsLower(h.key, "yllcorner") ||
                   equalsLower(h.key, "xllcenter") || equalsLower(h.key, "yllcenter")) {
            // Georeferencing is not used: the grid is placed on the hole.
        } else {
            header.dataStart = lineStart;
            break;
        }
    }
    try {
        if (header.cols < 8 || header.rows < 8) headerError();
        if (dxSeen || dySeen) {
            // Square cells only: the terrain has one cell size.
            if (!dx || !dy || *dx != *dy || (cellSizeGiven && cellSize != *dx)) headerError();
            cellSize = *dx;
        }
        // Refuse absurd sizes before allocating anything for them.
        const long long cols = header.cols, rows = header.rows;
        if (cols > kMaxCells || rows > kMaxCells || cols * rows > kMaxCells) tooLargeError(cols, rows);
        if (!(std::isfinite(cellSize) && cellSize > 0.0f)) headerError();
        header.cellSize = cellSize;
        header.valid = true;
    } catch (const DomainError&) {
        header.problem = std::current_exception();
    }
    return header;
}

// What a parse found beside the grid, for the import's log line and its refusal of a grid that
// is mostly not the file's terrain.
struct ParseCounts {
    size_t readable = 0;  // values that went into cells
    size_t skipped = 0;   // unreadable tokens before the last cell
    size_t padded = 0;    // cells filled with zeros for want of data
    bool surplus = false;  // data went on after the last cell
    size_t surplusValues = 0;  // how many values, where they were counted
};

LiDARHeightGrid parseGrid(std::string_view text, std::string sourceName, unsigned threads, const Progress& progress,
                          const ThreadStarter& starter, ParseCounts& counts) {
    const unsigned workers = threadsFor(text.size(), threads);
    size_t bodyStart = 0;
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) bodyStart = 3;
    Header header = readHeader(text.substr(bodyStart));
    const size_t dataStart = bodyStart + header.dataStart;
    const size_t dataBytes = text.size() - dataStart;
    const size_t count = header.valid ? static_cast<size_t>(header.cols * header.rows) : 0;

    std::atomic<size_t> bytesDone{0};
    auto advancer = [&](float from, float share) -> Advance {
        if (!progress || dataBytes == 0) return {};
        return [&progress, &bytesDone, from, share, dataBytes](size_t bytes) {
            const size_t done = bytesDone.fetch_add(bytes) + bytes;
            // A parse that writes its pieces twice counts their bytes twice: never past its share.
            progress(from + share * static_cast<float>(std::min(1.0, double(done) / double(dataBytes))));
        };
    };

    // First pass, over pieces that end at line ends (a line end is never inside a multi-byte
    // sequence): the text is UTF-8, and, split over threads, how many values each piece holds,
    // so that the second pass can write every piece's values straight into its cells.
    const auto spans = splitAtLineEnds(text, dataStart, workers);
    const bool serial = spans.size() <= 1;
    std::vector<SpanTally> tallies(spans.size());
    std::vector<char> valid(spans.size(), 0);
    // Room for the cells only: surplus values are counted, never stored. Its pages are touched
    // (taken from the system) by the threads side by side, so the vector's own zeroing below runs
    // at memory speed rather than one page fault at a time.
    std::vector<float> room;
    if (header.valid) {
        room.reserve(count);
        SystemResources::preferHugePages(room.data(), count * sizeof(float));
    }
    {
        const Advance advanced = serial ? Advance{} : advancer(kReadShare, kCheckShare);
        runEach(
            spans.size(),
            [&](size_t i) {
                if (header.valid && !serial) {
                    const size_t from = count / spans.size() * i;
                    const size_t to = i + 1 == spans.size() ? count : count / spans.size() * (i + 1);
                    std::memset(static_cast<void*>(room.data() + from), 0, (to - from) * sizeof(float));
                }
                // A chunk at a time, checked and then counted while it is still in the cache.
                const char* p = text.data() + spans[i].first;
                const char* const end = text.data() + spans[i].second;
                valid[i] = 1;
                while (p != end && valid[i]) {
                    const char* chunkEnd = end;
                    if (static_cast<size_t>(end - p) > kCheckChunkBytes) {
                        const void* nl = std::memchr(p + kCheckChunkBytes, '\n', static_cast<size_t>(end - p) - kCheckChunkBytes);
                        chunkEnd = nl ? static_cast<const char*>(nl) + 1 : end;
                    }
                    valid[i] = Utf8Text::isValid(std::string_view(p, static_cast<size_t>(chunkEnd - p)));
                    if (valid[i] && header.valid && !serial) {
                        tallies[i].values += countTokens(p, chunkEnd);
                        if (advanced) advanced(static_cast<size_t>(chunkEnd - p));
                    }
                    p = chunkEnd;
                }
            },
            starter);
    }
    bool utf8 = Utf8Text::isValid(text.substr(0, dataStart));
    for (char ok : valid) utf8 = utf8 && ok;
    if (!utf8) throw std::runtime_error("The elevation grid " + sourceName + " is not UTF-8 text.");
    if (!header.valid) std::rethrow_exception(header.problem);
    bytesDone = 0;
    if (progress) progress(kReadShare + kCheckShare);

    LiDARHeightGrid grid;
    grid.sourceName = std::move(sourceName);
    grid.cols = static_cast<int32_t>(header.cols);
    grid.rows = static_cast<int32_t>(header.rows);
    grid.cellSizeMeters = header.cellSize;
    grid.elevations = std::move(room);
    grid.elevations.resize(count);
    float* const cells = grid.elevations.data();

    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    const Advance advanced = advancer(kReadShare + kCheckShare, kParseShare);
    if (serial) {
        SpanTally tally;
        const char* const end = text.data() + text.size();
        readSpan<true>(text.data() + dataStart, end, header.noData, count, cells, tally, advanced);
        counts.readable = tally.values;
        counts.skipped = tally.skipped;
        lo = tally.lo;
        hi = tally.hi;
        const char* rest = tally.stop;
        while (rest != end && isSpace(*rest)) ++rest;
        counts.surplus = rest != end;
    } else {
        // Each piece's first cell follows from the counts of the pieces before it. The first pass
        // counted tokens, which are the values unless some are not numbers; a piece that finds
        // such a token, before the cells are full, shifts every later piece, and then the pieces'
        // values are counted exactly and written again.
        auto place = [&](const std::vector<size_t>& perPiece, std::vector<SpanTally>& stored) {
            std::vector<size_t> offsets(spans.size());
            size_t total = 0;
            for (size_t i = 0; i < spans.size(); ++i) {
                offsets[i] = total;
                total += perPiece[i];
            }
            runEach(
                spans.size(),
                [&](size_t i) {
                    const char* const first = text.data() + spans[i].first;
                    const char* const last = text.data() + spans[i].second;
                    if (offsets[i] >= count) {  // wholly surplus
                        if (advanced) advanced(static_cast<size_t>(last - first));
                        return;
                    }
                    const size_t take = std::min(perPiece[i], count - offsets[i]);
                    readSpan<true>(first, last, header.noData, take, cells + offsets[i], stored[i], advanced);
                },
                starter);
            bool exact = true;
            for (size_t i = 0; i < spans.size(); ++i) {
                if (offsets[i] < count && stored[i].values != perPiece[i] && offsets[i] + stored[i].values != count) exact = false;
            }
            return std::pair{exact, total};
        };
        std::vector<size_t> tokens(spans.size());
        for (size_t i = 0; i < spans.size(); ++i) tokens[i] = tallies[i].values;
        std::vector<SpanTally> stored(spans.size());
        auto [exact, total] = place(tokens, stored);
        if (!exact) {
            std::vector<size_t> values(spans.size());
            runEach(
                spans.size(),
                [&](size_t i) {
                    SpanTally tally;
                    readSpan<false>(text.data() + spans[i].first, text.data() + spans[i].second, header.noData,
                                    std::numeric_limits<size_t>::max(), nullptr, tally, {});
                    values[i] = tally.values;
                },
                starter);
            stored.assign(spans.size(), SpanTally{});
            std::tie(exact, total) = place(values, stored);
        }
        for (const SpanTally& s : stored) {
            counts.readable += s.values;
            counts.skipped += s.skipped;
            lo = std::min(lo, s.lo);
            hi = std::max(hi, s.hi);
        }
        // Values written where a shifted piece put them, past the last value read, are padding.
        std::fill(cells + counts.readable, cells + count, 0.0f);
        counts.surplusValues = total > count ? total - count : 0;
        counts.surplus = counts.surplusValues > 0;
    }
    counts.padded = count - counts.readable;
    // The zeros that pad short data count for the range.
    if (counts.padded > 0) {
        lo = lo < 0.0f ? lo : 0.0f;
        hi = hi > 0.0f ? hi : 0.0f;
    }
    grid.minElevationMeters = lo;
    grid.maxElevationMeters = hi;
    if (progress) progress(1.0f);
    return grid;
}

// A grid most of whose cells would be padding is not the file's terrain (decimals written with
// commas, say, read as nothing at all).
void refuseMostlyUnreadable(const LiDARHeightGrid& grid, const ParseCounts& counts) {
    const size_t cells = grid.elevations.size();
    if (counts.readable * 2 >= cells) return;
    throw DomainError("DuneloftPro", 403,
                      "Only " + std::to_string(counts.readable) + " of the " + std::to_string(cells) +
                          " heights in the elevation grid could be read as numbers; at least half must be.");
}

std::string describeCounts(const LiDARHeightGrid& grid, const ParseCounts& counts) {
    std::string text = grid.sourceName + ": " + std::to_string(grid.cols) + " x " + std::to_string(grid.rows) +
                       " cells, " + std::to_string(counts.readable) + " values read, " +
                       std::to_string(counts.skipped) + " unreadable tokens skipped, " +
                       std::to_string(counts.padded) + " cells padded with zeros";
    if (counts.surplusValues > 0) {
        text += ", " + std::to_string(counts.surplusValues) + " surplus values dropped";
    } else if (counts.surplus) {
        text += ", data after the last cell dropped";
    }
    return text;
}

// True when the WKT or ESRI text of a .prj file names a geographic coordinate system, whose
// units are degrees.
bool namesGeographicSystem(std::string_view prj) {
    if (prj.size() >= 3 && prj.compare(0, 3, "\xEF\xBB\xBF") == 0) prj.remove_prefix(3);
    size_t i = 0;
    while (i < prj.size() && isSpace(prj[i])) ++i;
    size_t j = i;
    while (j < prj.size() && ((prj[j] >= 'A' && prj[j] <= 'Z') || (prj[j] >= 'a' && prj[j] <= 'z'))) ++j;
    const std::string_view keyword = prj.substr(i, j - i);
    while (j < prj.size() && (prj[j] == ' ' || prj[j] == '\t')) ++j;
    if (j < prj.size() && (prj[j] == '[' || prj[j] == '(')) {
        // WKT 1 and WKT 2.
        return equalsLower(keyword, "geogcs") || equalsLower(keyword, "geogcrs") ||
               equalsLower(keyword, "geographiccrs");
    }
    // The older ESRI form: "Projection GEOGRAPHIC" among key-value lines.
    size_t pos = 0;
    while (pos < prj.size()) {
        size_t end = prj.find('\n', pos);
        if (end == std::string_view::npos) end = prj.size();
        const HeaderLine h = splitHeaderLine(prj.substr(pos, end - pos));
        if (h.hasTwoTokens && equalsLower(h.key, "projection")) return equalsLower(h.value, "geographic");
        pos = end + 1;
    }
    return false;
}

// Refuses a grid whose sidecar .prj puts it in degrees: its cell size would be read as metres.
void refuseGeographicGrid(const std::filesystem::path& location) {
    for (const char* extension : {".prj", ".PRJ"}) {
        std::filesystem::path prj = location;
        prj.replace_extension(extension);
        std::error_code error;
        const std::string text = FileReader::readWholeFile(prj, kMaxPrjBytes, error);
        if (error == std::errc::no_such_file_or_directory) continue;
        if (error) {
            Log::warning(kComponent, "Cannot read the projection file " + prj.string() + ", so the grid's units are not known: " +
                                         error.message());
            return;
        }
        if (namesGeographicSystem(text)) {
            throw DomainError("DuneloftPro", 404,
                              "The elevation grid " + location.filename().string() +
                                  " is in a geographic coordinate system (degrees); the cell size must be metres.");
        }
        return;
    }
}

}  // namespace

LiDARHeightGrid parseASCIIGrid(std::string_view text, std::string sourceName, unsigned threads, const Progress& progress,
                               const ThreadStarter& starter) {
    ParseCounts counts;
    LiDARHeightGrid grid = parseGrid(text, std::move(sourceName), threads, progress, starter, counts);
    refuseMostlyUnreadable(grid, counts);
    return grid;
}

LiDARHeightGrid importASCIIGrid(const std::filesystem::path& location, const Progress& progress,
                                const ThreadStarter& starter) {
    if (progress) progress(0.0f);
    const FileReader::Buffer bytes = FileReader::readLarge(location, kMaxFileBytes, starter);
    if (progress) progress(kReadShare);
    refuseGeographicGrid(location);
    ParseCounts counts;
    LiDARHeightGrid grid = parseGrid(bytes.view(), location.stem().string(), 0, progress, starter, counts);
    const std::string line = "Imported " + describeCounts(grid, counts);
    if (counts.skipped > 0 || counts.padded > 0) {
        Log::warning(kComponent, line);
    } else {
        Log::info(kComponent, line);
    }
    refuseMostlyUnreadable(grid, counts);
    return grid;
}

void writeSampleLiDARCourseDEM(const std::filesystem::path& location, int cols, int rows, float cellSize) {
    if (location.has_parent_path()) std::filesystem::create_directories(location.parent_path());

    char number[64];
    auto shortest = std::to_chars(number, number + sizeof number, cellSize);
    std::string cellText(number, shortest.ptr);
    if (cellText.find_first_of(".en") == std::string::npos) cellText += ".0";

    std::string text;
    const size_t cells = cols > 0 && rows > 0 ? static_cast<size_t>(cols) * static_cast<size_t>(rows) : 0;
    text.reserve(128 + cells * 7);
    text += "ncols " + std::to_string(cols) + "\n";
    text += "nrows " + std::to_string(rows) + "\n";
    text += "xllcorner 0.0\nyllcorner 0.0\n";
    text += "cellsize " + cellText + "\n";
    text += "NODATA_value -9999";
    for (int r = 0; r < rows; ++r) {
        text += '\n';
        const double v = rows > 1 ? static_cast<double>(r) / (rows - 1) : 0.0;
        for (int c = 0; c < cols; ++c) {
            const double u = cols > 1 ? 2.0 * (static_cast<double>(c) / (cols - 1) - 0.5) : 0.0;
            const double ridge = (v - 0.86) * 6.0;
            const double value = 3.8 * std::exp(-(ridge * ridge)) + 14.0 * std::pow(std::fabs(u), 1.8) + 18.0 +
                                 2.6 * std::sin(8.4 * v + 5.2 * u) + 1.4 * std::cos(11.0 * v - 3.0 * u);
            if (c > 0) text += ' ';
            auto res = std::to_chars(number, number + sizeof number, value, std::chars_format::fixed, 2);
            text.append(number, res.ptr);
        }
    }
    AtomicFile::write(location, text);
}

}  // namespace LiDARCourseImporter
