// Wildcard matcher against a slow reference that follows the matching rules step by step,
// with checked string access and fresh substrings for every new try. The reference remembers the
// outcome of each whole match it has made, so it makes each one once: its time grows with
// pattern x name x name, not with the name's length to the power of the stars.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "reader/arUtilsUnicode.h"
#include "reader/arMatch.h"

namespace {

// Pairs of strings, looked up by pairs of views: a try that was made before costs no copies.
using ViewPair = std::pair<std::string_view, std::string_view>;
struct PairHash {
    using is_transparent = void;
    size_t operator()(const ViewPair& key) const {
        const std::hash<std::string_view> hash;
        return hash(key.first) * 31 + hash(key.second);
    }
    size_t operator()(const std::pair<std::string, std::string>& key) const {
        return (*this)(ViewPair(key.first, key.second));
    }
};
struct PairEqual {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
        return std::string_view(a.first) == std::string_view(b.first) &&
               std::string_view(a.second) == std::string_view(b.second);
    }
};

struct Reference {
    std::vector<unsigned char> starSet;
    bool starNegated = false;
    // A whole match depends on its pattern and name only: it clears the star's set when it
    // starts and every star copies its own set before it tries the rest.
    std::unordered_map<std::pair<std::string, std::string>, int, PairHash, PairEqual> known;

    // 1-based access, as the rules are written.
    static char At(const std::string& s, size_t i) { return s.at(i - 1); }

    bool Satisfies(unsigned char c, const std::vector<unsigned char>& set, bool negated) const {
        if (set.empty()) return true;
        bool in = false;
        for (unsigned char x : set) in = in || x == c;
        return negated ? !in : in;
    }

    int Match(std::string_view pattern, std::string_view name) {
        if (const auto found = known.find(ViewPair(pattern, name)); found != known.end()) return found->second;
        std::pair<std::string, std::string> key(pattern, name);
        const int r = MatchOnce(key.first, key.second);
        known.emplace(std::move(key), r);
        return r;
    }

    int MatchOnce(const std::string& pattern, const std::string& name) {
        starSet.clear();
        starNegated = false;
        const std::string P = LowerCaseText(pattern), N = LowerCaseText(name);
        if (P == "*") return wrMatch;
        size_t p = 1, n = 1;
        int r = 0;
        while (r == 0 && p <= P.size()) {
            if (n > N.size()) return (At(P, p) == '*' && p == P.size()) ? wrMatch : wrNameEnded;
            const char c = At(P, p);
            if (c == '*') {
                const bool withSet = p < P.size() && At(P, p + 1) == '<';
                if (withSet) {
                    ParseSet(P, p);
                    if (starSet.empty()) return wrNameEnded;
                } else {
                    starSet.clear();
                    starNegated = false;
                }
                r = StarTail(P.substr(p - 1), N.substr(n - 1));
                if (r == 0) {
                    if (!withSet) ++p;  // a star with a set already stands behind its ">"
                    ++n;
                }
            } else if (c == '<') {
                ++p;
                if (p > P.size()) return wrBadSet;
                bool negated = false;
                if (At(P, p) == '!' || At(P, p) == '^') {
                    negated = true;
                    ++p;
                    if (p > P.size()) return wrBadSet;
                }
                if (At(P, p) == '>') return wrBadSet;
                bool matched = false;
                const unsigned char nc = static_cast<unsigned char>(At(N, n));
                while (At(P, p) != '>' && !matched) {
                    const unsigned char first = static_cast<unsigned char>(At(P, p));
                    ++p;
                    if (p > P.size()) return wrBadSet;
                    if (At(P, p) == '-') {
                        ++p;
                        if (p > P.size() || At(P, p) == '>') return wrBadSet;
                        const unsigned char last = static_cast<unsigned char>(At(P, p));
                        ++p;
                        if (p > P.size()) return wrBadSet;
                        matched = first <= nc && nc <= last;
                    } else {
                        matched = first == nc;
                    }
                }
                if (negated == matched) return wrNotInSet;
                if (matched) {
                    while (p <= P.size() && At(P, p) != '>') ++p;
                    if (p > P.size()) return wrBadSet;
                }
                ++p;
                ++n;
            } else if (c == '?') {
                ++p;
                ++n;
            } else {
                if (c != At(N, n)) r = wrCharDiffers;
                ++p;
                ++n;
            }
        }
        if (r != 0) return r;
        return n > N.size() ? wrMatch : wrNameLonger;
    }

    void ParseSet(const std::string& P, size_t& p) {
        starSet.clear();
        p += 2;
        if (p > P.size()) return;
        starNegated = false;
        if (At(P, p) == '^' || At(P, p) == '!') {
            starNegated = true;
            ++p;
        }
        for (;;) {
            if (p > P.size()) {
                starSet.clear();
                return;
            }
            if (At(P, p) == '>') break;
            if (p < P.size() && At(P, p + 1) == '-') {
                if (p + 2 > P.size()) {
                    starSet.clear();
                    return;
                }
                const unsigned char first = static_cast<unsigned char>(At(P, p));
                const unsigned char last = static_cast<unsigned char>(At(P, p + 2));
                for (unsigned v = first; v <= last && first <= last; ++v) starSet.push_back(static_cast<unsigned char>(v));
                p += 2;
            } else {
                starSet.push_back(static_cast<unsigned char>(At(P, p)));
            }
            ++p;
        }
        ++p;
    }

    int StarTail(const std::string& T, const std::string& S) {
        const std::vector<unsigned char> set = starSet;
        const bool negated = starNegated;
        size_t i = 1, j = 1;
        while (i <= T.size() && j <= S.size() && (At(T, i) == '*' || At(T, i) == '?')) {
            if (At(T, i) == '?') ++j;
            ++i;
        }
        if (!T.empty() && i > T.size()) {
            for (size_t k = j; k <= S.size(); ++k)
                if (!Satisfies(static_cast<unsigned char>(At(S, k)), set, negated)) return wrNameEnded;
            return wrMatch;
        }
        if (j > S.size()) return wrNameEnded;
        int r = 0;
        do {
            if (!T.empty() && (At(T, i) == At(S, j) || At(T, i) == '<'))
                r = Match(std::string_view(T).substr(i - 1), std::string_view(S).substr(j - 1));
            if (r != wrMatch && !Satisfies(static_cast<unsigned char>(At(S, j)), set, negated)) return wrNameEnded;
            ++j;
        } while (r != wrMatch && j <= S.size());
        if (T.empty() && j > S.size()) return wrMatch;
        return r;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Pattern and name are split at the first zero byte; at 200 bytes the reference takes a
    // quarter of a second at the worst (a long name against many stars).
    std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    if (cut == std::string::npos || input.size() > 200) return 0;
    const std::string pattern = input.substr(0, cut), name = input.substr(cut + 1);
    Reference reference;
    const int expected = reference.Match(pattern, name);
    const int got = MatchPattern(pattern, name);
    if (expected != got || WildcardMatch(pattern, name) != (expected == wrMatch)) std::abort();
    return 0;
}
