#include "reader/arMatch.h"

#include <cstddef>

#include "reader/arUtilsUnicode.h"

namespace {

// The set and negation of the star being matched, as the last set parse left them.
TCharSet StarCharSet;
bool StarSetNegated = false;

unsigned char At(const std::string& s, size_t i) { return static_cast<unsigned char>(s[i]); }

// Reads the set after the star at P[p] ("*<...>") and leaves p behind its ">". An unclosed
// set comes out empty.
void ParseCharSet(const std::string& P, size_t& p) {
    StarCharSet.clear();
    p += 2;
    if (p >= P.size()) return;
    StarSetNegated = false;
    if (P[p] == '^' || P[p] == '!') {
        StarSetNegated = true;
        ++p;
    }
    for (;;) {
        if (p >= P.size()) {
            StarCharSet.clear();
            return;
        }
        if (P[p] == '>') break;
        if (p + 1 < P.size() && P[p + 1] == '-') {
            // The end of a range may be ">", which then does not close the set.
            if (p + 2 >= P.size()) {
                StarCharSet.clear();
                return;
            }
            const unsigned first = At(P, p), last = At(P, p + 2);
            for (unsigned c = first; c <= last; ++c) StarCharSet.push_back(static_cast<unsigned char>(c));
            p += 2;
        } else {
            StarCharSet.push_back(At(P, p));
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

    size_t p = 0, n = 0;
    TWildcardResult r = wrUndecided;
    while (r == wrUndecided && p < P.size()) {
        if (n >= N.size()) return (P[p] == '*' && p + 1 == P.size()) ? wrMatch : wrNameEnded;
        if (P[p] == '*') {
            const bool withSet = p + 1 < P.size() && P[p + 1] == '<';
            if (withSet) {
                ParseCharSet(P, p);
                if (StarCharSet.empty()) return wrNameEnded;
            } else {
                StarCharSet.clear();
                StarSetNegated = false;
            }
            // A star without a set hands itself on; one with a set what follows its ">".
            r = MatchStarTail(P.substr(p), N.substr(n));
            if (r == wrUndecided) {
                // No try was made: the star takes one character and matching goes on.
                if (!withSet) ++p;
                ++n;
            }
        } else if (P[p] == '<') {
            const TWildcardResult set = MatchLoneSet(P, p, At(N, n));
            if (set != wrUndecided) return set;
            ++n;
        } else if (P[p] == '?') {
            ++p;
            ++n;
        } else {
            if (P[p] != N[n]) r = wrCharDiffers;
            ++p;
            ++n;
        }
    }
    if (r != wrUndecided) return r;
    return n >= N.size() ? wrMatch : wrNameLonger;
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
