// CRC-32 of the ZIP format and the traditional ZIP cipher (three keys driven by the password).
#include <array>

#include "aes/arAES.h"
#include "reader/Crc32Fold.h"
#include "reader/ZephUnZip.h"
#include "reader/arZipObj.h"

namespace {

// Eight tables of the reflected CRC-32 (polynomial 0xEDB88320): table 0 is the classic byte
// table; table k gives the effect of a byte followed by k zero bytes, so eight bytes are folded
// per step. Built by the compiler, so the program carries them as constant data.
using TCrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr TCrcTables MakeCrcTables() {
    TCrcTables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][n] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t n = 0; n < 256; ++n) t[k][n] = t[0][t[k - 1][n] & 0xFF] ^ (t[k - 1][n] >> 8);
    return t;
}

constexpr TCrcTables CrcTables = MakeCrcTables();
static_assert(CrcTables[0][1] == 0x77073096u && CrcTables[0][255] == 0x2D02EF8Du);

inline uint32_t CrcStep(uint8_t b, uint32_t crc) { return CrcTables[0][(crc ^ b) & 0xFF] ^ (crc >> 8); }

// The running value is kept without the final inversion; the folding routine takes and gives the
// inverted form.
uint32_t CrcOfBuffer(uint32_t crc, const uint8_t* p, int64_t n) {
    return ~Crc32Fold(~crc, p, static_cast<size_t>(n));
}

struct TKeys {
    uint32_t k0, k1, k2;
    void Update(uint8_t c) {
        k0 = CrcStep(c, k0);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = CrcStep(static_cast<uint8_t>(k1 >> 24), k2);
    }
    uint8_t StreamByte() const {
        const uint32_t t = (k2 & 0xFFFF) | 2;
        return static_cast<uint8_t>(((t * (t ^ 1)) & 0xFFFF) >> 8);
    }
    void Decrypt(uint8_t* p, int64_t n) {
        for (int64_t i = 0; i < n; ++i) {
            const uint8_t plain = p[i] ^ StreamByte();
            p[i] = plain;
            Update(plain);
        }
    }
};

TKeys LoadKeys(const std::array<uint32_t, 3>& k) { return {k[0], k[1], k[2]}; }
void StoreKeys(const TKeys& t, std::array<uint32_t, 3>& k) { k = {t.k0, t.k1, t.k2}; }

}  // namespace

uint32_t TZephUnZip::Crc32Step(uint8_t b, uint32_t crc) { return CrcStep(b, crc); }

void TZephUnZip::UpdateCrc32(const uint8_t* Buffer, int64_t Length) {
    if (Length > 0) RunningCrc = CrcOfBuffer(RunningCrc, Buffer, Length);
}

void TZephUnZip::UpdateKeys(uint8_t c) {
    TKeys k = LoadKeys(CryptKeys);
    k.Update(c);
    StoreKeys(k, CryptKeys);
}

uint8_t TZephUnZip::DecryptByte() const { return LoadKeys(CryptKeys).StreamByte(); }

void TZephUnZip::InitKeys(const std::string& Password) {
    TKeys k{0x12345678u, 0x23456789u, 0x34567890u};
    for (char c : Password) k.Update(static_cast<uint8_t>(c));
    StoreKeys(k, CryptKeys);
}

void TZephUnZip::DecryptBuffer(uint8_t* Buffer, int64_t Length) {
    if (Length <= 0) return;
    if (CurrentEntry->AesStrength != 0) {
        AesFileDecrypt(Buffer, static_cast<uint32_t>(Length), AesContext);
        return;
    }
    TKeys k = LoadKeys(CryptKeys);
    k.Decrypt(Buffer, Length);
    StoreKeys(k, CryptKeys);
}

uint8_t TZephUnZip::DecryptHeader(const std::string& Password, std::array<uint8_t, 12> Header) {
    InitKeys(Password);
    TKeys k = LoadKeys(CryptKeys);
    k.Decrypt(Header.data(), 12);
    StoreKeys(k, CryptKeys);
    return Header[11];
}

uint8_t TZephUnZip::ReadEncryptionHeader(const std::string& Password, TStream*& Stream) {
    // Bytes a short read leaves out stay zero.
    std::array<uint8_t, 12> header{};
    ReadAcrossParts(Stream, header.data(), 12);
    CurrentEntry->WriteCompressedSize(CurrentEntry->ReadCompressedSize() - 12);
    return DecryptHeader(Password, header);
}
