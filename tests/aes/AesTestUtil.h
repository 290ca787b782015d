#pragma once
// Small helpers shared by the decryption tests: hex conversion and a seeded byte source.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes FromHex(const std::string& hex) {
    Bytes out;
    int high = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;  // spaces and line breaks between groups
        if (high < 0) {
            high = v;
        } else {
            out.push_back(uint8_t(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

inline Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Deterministic pseudo-random bytes, so that a failing case can be repeated.
class TByteSource {
public:
    explicit TByteSource(uint32_t seed) : FEngine(seed) {}
    Bytes Next(size_t n) {
        Bytes b(n);
        for (auto& x : b) x = uint8_t(FEngine());
        return b;
    }
    uint32_t Below(uint32_t bound) { return uint32_t(FEngine() % bound); }

private:
    std::mt19937 FEngine;
};
