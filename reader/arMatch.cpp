#include "reader/arMatch.h"

bool WildcardMatch(const std::string& Pattern, const std::string& Name) {
    return MatchPattern(Pattern, Name) == wrMatch;
}

TWildcardResult MatchPattern(const std::string&, const std::string&) { return wrNameEnded; }

TWildcardResult MatchStarTail(const std::string&, const std::string&) { return wrUndecided; }

bool CharSetContains(unsigned char C, const TCharSet& S) {
    for (unsigned char c : S)
        if (c == C) return true;
    return false;
}
