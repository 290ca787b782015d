#include "reader/arMatch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "reader/arUtilsUnicode.h"

namespace {

// The set and negation of the star being matched, as the last set parse left them.
TCharSet StarCharSet;
bool StarSetNegated = false;

unsigned char At(const std::string& s, size_t i) { return static_cast<unsigned char>(s[i]); }

// Reads the set after the star at P[p] ("*<...>") into set and negated and leaves p behind its
// ">". An unclosed set comes out empty.
void ParseStarSet(const std::string& P, size_t& p, TCharSet& set, bool& negated) {
    set.clear();
    p += 2;
    if (p >= P.size()) return;
    negated = false;
    if (P[p] == '^' || P[p] == '!') {
        negated = true;
        ++p;
    }
    for (;;) {
        if (p >= P.size()) {
            set.clear();
            return;
        }
        if (P[p] == '>') break;
        if (p + 1 < P.size() && P[p + 1] == '-') {
            // The end of a range may be ">", which then does not close the set.
            if (p + 2 >= P.size()) {
                set.clear();
                return;
            }
            const unsigned first = At(P, p), last = At(P, p + 2);
            for (unsigned c = first; c <= last; ++c) set.push_back(static_cast<unsigned char>(c));
            p += 2;
        } else {
            set.push_back(At(P, p));
        }
        ++p;
    }
    ++p;
}

// A set standing alone at P[p] ("<...>") against the name character c; on success p stands
// behind the set's ">".
TWildcardResult MatchLoneSet(const std::string& P, size_t& p, unsigned char c) {
    ++p;
    if (p >= P.size()) return wrBadSet;
    bool negated = false;
    if (P[p] == '!' || P[p] == '^') {
        negated = true;
        ++p;
        if (p >= P.size()) return wrBadSet;
    }
    if (P[p] == '>') return wrBadSet;
    bool matched = false;
    while (P[p] != '>' && !matched) {
        const unsigned char first = At(P, p);
        ++p;
        if (p >= P.size()) return wrBadSet;
        if (P[p] == '-') {
            ++p;
            if (p >= P.size() || P[p] == '>') return wrBadSet;
            const unsigned char last = At(P, p);
            ++p;
            if (p >= P.size()) return wrBadSet;
            matched = first <= c && c <= last;
        } else {
            matched = first == c;
        }
    }
    if (negated == matched) return wrNotInSet;
    if (matched) {
        while (p < P.size() && P[p] != '>') ++p;
        if (p >= P.size()) return wrBadSet;
    }
    ++p;
    return wrUndecided;
}

// A star of the pattern as its tries see it: where the rest handed to a try starts, the set it
// may take characters from, and the run of "*" and "?" at the start of that rest.
struct TStarTail {
    size_t Next = 0;          // where matching goes on when the star made no try
    bool BadSet = false;      // a set after the star that is empty or not closed
    bool Fits[256] = {};      // the characters the star may take
    bool TailEmpty = false;   // a star with a set at the end of the pattern
    size_t TryAt = 0;         // first pattern character after the run
    bool RunIsAll = false;    // the run is the whole (non-empty) rest
    bool EndsInQuestion = false;   // the pattern's last character is a "?"
    size_t Questions = 0;     // "?"s in the run: the name characters they take
    // For the name positions j = n .. n + Questions, kept at j modulo Questions + 1: what the
    // star's tries from j on give, and whether every name character from j on fits its set.
    std::vector<uint8_t> FromHere;
    std::vector<uint8_t> AllFitFromHere;
};

// No try of the star was made from here on: the code of an earlier failed try stands, or, when
// there was none, the star takes one character and matching goes on.
constexpr uint8_t NoTryYet = 7;

// The whole match of lower-cased P and N, in time P x N: the outcome at pattern position p and
// name position n depends on nothing else (a star's set belongs to its position), so every pair
// is settled once, name positions from the end, pattern positions from the end within each.
TWildcardResult MatchLowered(const std::string& P, const std::string& N) {
    const size_t PL = P.size(), NL = N.size();
    std::vector<TStarTail> stars;
    std::vector<size_t> starAt(PL + 1, SIZE_MAX);
    for (size_t p = 0; p < PL; ++p) {
        if (P[p] != '*') continue;
        TStarTail star;
        size_t tail = p;
        if (p + 1 < PL && P[p + 1] == '<') {
            TCharSet set;
            bool negated = false;
            ParseStarSet(P, tail, set, negated);
            star.BadSet = set.empty();
            for (unsigned c = 0; c < 256; ++c)
                star.Fits[c] = set.empty() || CharSetContains(static_cast<unsigned char>(c), set) != negated;
            star.Next = tail;
        } else {
            std::fill(std::begin(star.Fits), std::end(star.Fits), true);
            star.Next = p + 1;
        }
        size_t i = tail;
        while (i < PL && (P[i] == '*' || P[i] == '?')) {
            if (P[i] == '?') ++star.Questions;
            ++i;
        }
        star.TailEmpty = tail >= PL;
        star.TryAt = i;
        star.RunIsAll = !star.TailEmpty && i >= PL;
        star.EndsInQuestion = P[PL - 1] == '?';
        star.FromHere.assign(star.Questions + 1, NoTryYet);
        star.AllFitFromHere.assign(star.Questions + 1, 1);
        starAt[p] = stars.size();
        stars.push_back(std::move(star));
    }

    // Outcomes at name position n + 1 (next) and n (here), one per pattern position.
    std::vector<uint8_t> next(PL + 1), here(PL + 1);
    for (size_t p = 0; p <= PL; ++p)
        next[p] = (p == PL || (P[p] == '*' && p + 1 == PL)) ? wrMatch : wrNameEnded;

    for (size_t n = NL; n-- > 0;) {
        const unsigned char c = At(N, n);
        for (size_t p = PL + 1; p-- > 0;) {
            if (p == PL) {
                here[p] = wrNameLonger;
            } else if (P[p] == '*') {
                TStarTail& star = stars[starAt[p]];
                const size_t ring = star.Questions + 1;
                // The star's tries from n on: a try where the next pattern character fits here,
                // then the star takes this character if no try matched.
                uint8_t outcome = NoTryYet;
                if (star.TryAt < PL && (P[star.TryAt] == N[n] || P[star.TryAt] == '<')) outcome = here[star.TryAt];
                if (outcome != wrMatch && !star.Fits[c])
                    outcome = wrNameEnded;
                else if (outcome != wrMatch && n + 1 >= NL)
                    outcome = star.TailEmpty ? static_cast<uint8_t>(wrMatch) : outcome;
                else if (outcome != wrMatch) {
                    const uint8_t later = star.FromHere[(n + 1) % ring];
                    if (later != NoTryYet) outcome = later;
                }
                const bool allFit = star.Fits[c] && (n + 1 >= NL || star.AllFitFromHere[(n + 1) % ring]);
                star.FromHere[n % ring] = outcome;
                star.AllFitFromHere[n % ring] = allFit;

                // What the star's try of the rest gives from here: the run's "?"s take the first
                // name characters.
                uint8_t r;
                const size_t left = NL - n;
                if (star.BadSet)
                    r = wrNameEnded;
                else if (star.Questions >= left)
                    r = (star.RunIsAll && star.EndsInQuestion && star.Questions == left) ? wrMatch : wrNameEnded;
                else if (star.RunIsAll)
                    r = star.AllFitFromHere[(n + star.Questions) % ring] ? wrMatch : wrNameEnded;
                else
                    r = star.FromHere[(n + star.Questions) % ring];
                // No try made: the star takes one character and matching goes on.
                here[p] = r == NoTryYet ? next[star.Next] : r;
            } else if (P[p] == '<') {
                size_t after = p;
                const TWildcardResult set = MatchLoneSet(P, after, c);
                here[p] = set != wrUndecided ? static_cast<uint8_t>(set) : next[after];
            } else if (P[p] == '?' || P[p] == N[n]) {
                here[p] = next[p + 1];
            } else {
                here[p] = wrCharDiffers;
            }
        }
        std::swap(here, next);
    }
    return static_cast<TWildcardResult>(next[0]);
}

}  // namespace

bool WildcardMatch(const std::string& Pattern, const std::string& Name) {
    return MatchPattern(Pattern, Name) == wrMatch;
}

TWildcardResult MatchPattern(const std::string& Pattern, const std::string& Name) {
    StarCharSet.clear();
    StarSetNegated = false;
    const std::string P = LowerCaseText(Pattern);
    const std::string N = LowerCaseText(Name);
    if (P == "*") return wrMatch;
    return MatchLowered(P, N);
}

TWildcardResult MatchStarTail(const std::string& TailPattern, const std::string& TailName) {
    // Tries below parse sets of their own; this star keeps the one it was given.
    const TCharSet set = StarCharSet;
    const bool negated = StarSetNegated;
    auto fits = [&](unsigned char c) { return set.empty() || CharSetContains(c, set) != negated; };

    const std::string& T = TailPattern;
    const std::string& S = TailName;
    size_t i = 0, j = 0;
    // "?"s right after the star take the first name characters; the star takes what follows.
    while (i < T.size() && j < S.size() && (T[i] == '*' || T[i] == '?')) {
        if (T[i] == '?') ++j;
        ++i;
    }
    if (!T.empty() && i >= T.size()) {
        for (size_t k = j; k < S.size(); ++k)
            if (!fits(At(S, k))) return wrNameEnded;
        return wrMatch;
    }
    if (j >= S.size()) return wrNameEnded;

    TWildcardResult r = wrUndecided;
    do {
        if (!T.empty() && (T[i] == S[j] || T[i] == '<')) r = MatchPattern(T.substr(i), S.substr(j));
        if (r != wrMatch && !fits(At(S, j))) return wrNameEnded;
        ++j;
    } while (r != wrMatch && j < S.size());
    if (T.empty() && j >= S.size()) return wrMatch;
    return r;
}

bool CharSetContains(unsigned char C, const TCharSet& S) {
    for (unsigned char c : S)
        if (c == C) return true;
    return false;
}
